#include "window/window_host.h"

#include <QFile>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "window/control_sets.h"
#include "window/main_window.h"

namespace moheng {
namespace {

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Tells a waiting job that its box has been closed.
struct BoxAnswer {
    std::mutex mutex;
    std::condition_variable_any answered;
    bool done = false;

    void finish() {
        {
            const std::lock_guard<std::mutex> guard(mutex);
            done = true;
        }
        answered.notify_all();
    }
};

}  // namespace

bool WindowHost::onWindowThread() const { return QThread::currentThread() == m_window.thread(); }

void WindowHost::lock() {
    if (onWindowThread()) {
        m_window.lock();
        return;
    }
    QMetaObject::invokeMethod(
        &m_window,
        [this] {
            if (!closing()) m_window.lock();
        },
        Qt::QueuedConnection);
}

void WindowHost::unlock(JobKind ended) {
    const ControlSet set = controlSetAfter(ended);
    if (onWindowThread()) {
        m_window.unlock(set);
        return;
    }
    QMetaObject::invokeMethod(
        &m_window,
        [this, set] {
            if (!closing()) m_window.unlock(set);
        },
        Qt::QueuedConnection);
}

void WindowHost::inform(std::string_view text, std::string_view title) {
    if (onWindowThread()) {
        m_window.inform(fromUtf8(text), fromUtf8(title));
        return;
    }
    if (closing()) return;
    auto answer = std::make_shared<BoxAnswer>();
    QMetaObject::invokeMethod(
        &m_window,
        [this, answer, text = fromUtf8(text), title = fromUtf8(title)] {
            if (!closing()) m_window.inform(text, title);
            answer->finish();
        },
        Qt::QueuedConnection);
    // Not a blocking queued call: the window may be waiting for this very job to end,
    // and the closing request is what wakes the job then.
    std::unique_lock<std::mutex> guard(answer->mutex);
    answer->answered.wait(guard, m_closing.get_token(), [&answer] { return answer->done; });
}

void WindowHost::progress(const JobProgress& progress) {
    {
        const std::lock_guard<std::mutex> guard(m_progressMutex);
        m_latestProgress = progress;
        if (m_progressPosted) return;  // the update on its way takes these counts
        m_progressPosted = true;
    }
    QMetaObject::invokeMethod(
        &m_window,
        [this] {
            JobProgress latest;
            {
                const std::lock_guard<std::mutex> guard(m_progressMutex);
                latest = std::move(m_latestProgress);
                m_progressPosted = false;
            }
            if (!closing()) m_window.showProgress(latest);
        },
        Qt::QueuedConnection);
}

void WindowHost::editorFailed(const std::string& path) {
    // Always queued: the launcher may tell from anywhere, a box must not open mid-step.
    QMetaObject::invokeMethod(
        &m_window,
        [this, path = QFile::decodeName(QByteArray::fromStdString(path))] {
            if (!closing()) m_window.tellEditorFailed(path);
        },
        Qt::QueuedConnection);
}

void WindowHost::jobEnded(int id, JobResult result) {
    // Even while closing: the window joins the job's thread on it.
    QMetaObject::invokeMethod(
        &m_window, [this, id, result = std::move(result)] { m_window.jobEnded(id, result); },
        Qt::QueuedConnection);
}

}  // namespace moheng
