#include "engine/snapshot/file_seal.h"

#include <xxhash.h>

#include <algorithm>
#include <new>

#include "engine/platform/file_descriptor.h"

namespace moheng {
namespace {

constexpr std::string_view kEntriesKey = "; entries=";
constexpr std::string_view kChecksumKey = "; xxh3=";
constexpr std::size_t kChecksumDigits = 16;
constexpr std::size_t kChecksumLineSize = kChecksumKey.size() + kChecksumDigits + 1;

std::string checksumLine(XXH64_hash_t hash) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string line(kChecksumKey);
    for (int shift = 60; shift >= 0; shift -= 4) line.push_back(kHex[(hash >> shift) & 15]);
    line.push_back('\n');
    return line;
}

struct XxhFree {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};
using XxhState = std::unique_ptr<XXH3_state_t, XxhFree>;

XxhState newState() {
    XxhState state(XXH3_createState());
    if (!state) throw std::bad_alloc();
    XXH3_64bits_reset(state.get());
    return state;
}

// Where the checksum line of a file ending in tail starts, within tail, when the two lines
// of the seal are there and the entries line gives the number of sections; npos if not.
std::size_t checksumLineIn(std::string_view tail, std::size_t sections) {
    if (tail.size() < kChecksumLineSize || !tail.ends_with('\n')) return std::string_view::npos;
    const std::size_t checksumAt = tail.size() - kChecksumLineSize;
    if (!tail.substr(checksumAt).starts_with(kChecksumKey) || checksumAt == 0 ||
        tail[checksumAt - 1] != '\n')
        return std::string_view::npos;
    const std::size_t before = checksumAt - 1;
    const std::size_t entriesAt = before == 0 ? 0 : tail.rfind('\n', before - 1) + 1;
    const std::string_view entries = tail.substr(entriesAt, before - entriesAt);
    if (!entries.starts_with(kEntriesKey) ||
        entries.substr(kEntriesKey.size()) != std::to_string(sections))
        return std::string_view::npos;
    return checksumAt;
}

}  // namespace

struct SealWriter::State {
    XxhState hash = newState();
};

SealWriter::SealWriter() : m_state(std::make_unique<State>()) {}
SealWriter::~SealWriter() = default;

void SealWriter::add(std::string_view bytes) {
    XXH3_64bits_update(m_state->hash.get(), bytes.data(), bytes.size());
}

std::string SealWriter::lines(std::size_t sections) {
    std::string out(kEntriesKey);
    out.append(std::to_string(sections)).push_back('\n');
    add(out);
    out.append(checksumLine(XXH3_64bits_digest(m_state->hash.get())));
    return out;
}

bool sealHolds(std::string_view bytes, std::size_t sections, const std::stop_token& stop) {
    const std::size_t checksumAt = checksumLineIn(bytes, sections);
    if (checksumAt == std::string_view::npos) return false;
    const XxhState state = newState();
    // In blocks, so that a stop is seen within a few milliseconds on a large file.
    constexpr std::size_t kBlock = std::size_t{16} << 20;
    for (std::size_t at = 0; at < checksumAt; at += kBlock) {
        if (stop.stop_requested()) return false;
        XXH3_64bits_update(state.get(), bytes.data() + at, std::min(kBlock, checksumAt - at));
    }
    return checksumLine(XXH3_64bits_digest(state.get())) == bytes.substr(checksumAt);
}

SealCheck checkFileSeal(const std::string& path, const std::stop_token& stop) {
    // The last bytes are held back from the checksum until the file ends: enough for the
    // two lines of the seal.
    constexpr std::size_t kHeldBack = 64;
    const XxhState state = newState();
    std::string tail;
    std::size_t sections = 0;
    char previous = '\n';
    bool stopped = false;
    const platform::FileRead read = platform::readRegularFile(path, [&](std::string_view block) {
        if (stop.stop_requested()) {
            stopped = true;
            return false;
        }
        // A section line that begins a block is seen by the end of the block before.
        if (previous == '\n' && block.front() == '[') ++sections;
        for (std::size_t at = block.find("\n["); at != std::string_view::npos;
             at = block.find("\n[", at + 1))
            ++sections;
        previous = block.back();
        tail.append(block);
        if (tail.size() > kHeldBack) {
            const std::size_t hashed = tail.size() - kHeldBack;
            XXH3_64bits_update(state.get(), tail.data(), hashed);
            tail.erase(0, hashed);
        }
        return true;
    });
    if (stopped) return {SealStatus::Stopped};
    if (read.status != platform::FileReadStatus::Read) return {SealStatus::Unreadable, read.error};
    const std::size_t checksumAt = checksumLineIn(tail, sections);
    if (checksumAt == std::string_view::npos) return {SealStatus::Broken};
    XXH3_64bits_update(state.get(), tail.data(), checksumAt);
    return {checksumLine(XXH3_64bits_digest(state.get())) == tail.substr(checksumAt)
                ? SealStatus::Holds
                : SealStatus::Broken};
}

}  // namespace moheng
