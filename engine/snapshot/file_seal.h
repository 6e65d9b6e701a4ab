#pragma once
// The seal that ends a snapshot file, saved or in a slot: two comment lines after the last
// section,
//
//   ; entries=1234                 (the number of sections)
//   ; xxh3=0123456789abcdef        (XXH3-64 of every byte before this line)
//
// so that a file cut short (what a crash can leave), one with a byte changed, or an empty
// one is told from a whole one before anything of it is believed.
//
// Threads: a SealWriter belongs to one thread at a time; the free functions may be called
// from any thread.

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace moheng {

// The checksum of the bytes of a file as they go to it.
class SealWriter {
public:
    SealWriter();
    ~SealWriter();
    SealWriter(const SealWriter&) = delete;
    SealWriter& operator=(const SealWriter&) = delete;

    void add(std::string_view bytes);
    // The two lines that end the file, for a file of that many sections.
    std::string lines(std::size_t sections);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Whether the bytes of a whole file end in a seal that holds for them and their number of
// sections; false also when a stop came first.
bool sealHolds(std::string_view bytes, std::size_t sections, const std::stop_token& stop);

enum class SealStatus {
    Holds,
    Broken,      // no seal, or one that does not hold: damaged, cut short or empty
    Unreadable,  // missing, no regular file, or cannot be read
    Stopped,
};

// A seal checked, as FileRead is a read: when Unreadable, errno of the call that failed
// (0 for a file that is no regular one).
struct SealCheck {
    SealStatus status = SealStatus::Unreadable;
    int error = 0;
};

// The same for a file read in blocks and kept nowhere, its sections counted as the lines
// that begin with "[".
SealCheck checkFileSeal(const std::string& path, const std::stop_token& stop);

}  // namespace moheng
