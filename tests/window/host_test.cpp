// The window as a job host: requests from a job's thread are carried out on the window's
// thread, in order, and inform lets the job go on only once its box is closed.

#include <QMessageBox>
#include <QTimer>

#include "tests/window/window_fixture.h"
#include "window/desktop_services.h"

namespace moheng::testing {
namespace {

TEST_F(WindowTest, InformFromAJobThreadReturnsOnlyOnceTheBoxIsClosed) {
    boxes.holdOpen = true;
    std::atomic<bool> returned{false};
    bool returnedWhileShown = true;
    // Keep the box open a while, then answer it.
    boxes.onShown = [&] {
        QTimer::singleShot(200, [&] {
            returnedWhileShown = returned;
            boxes.answer();
        });
    };
    std::thread job([&] {
        window->host().inform(text::kDone, text::kCompletionTitle);
        returned = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 10000));
    job.join();
    EXPECT_FALSE(returnedWhileShown);
    EXPECT_TRUE(boxes.onWindowThread);
    EXPECT_EQ(boxes.shown, std::vector<std::string>{boxText(text::kDone, text::kCompletionTitle)});
}

TEST_F(WindowTest, RequestsFromAJobThreadAreCarriedOutInOrder) {
    std::set<QString> enabledAtBox;
    boxes.onShown = [&] { enabledAtBox = enabledControls(); };
    std::atomic<bool> done{false};
    std::thread job([&] {
        window->host().lock();
        window->host().unlock(JobKind::Snapshot);
        window->host().inform(text::kDoneRecursiveSnapshot, text::kRefusalTitle);
        window->host().lock();
        done = true;
    });
    // The job goes on past inform only once the window's thread has shown the box.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    job.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(enabledAtBox, plus(alwaysEnabled(), snapshotUnlockSet()));
    EXPECT_EQ(enabledControls(), alwaysEnabled());
}

TEST_F(WindowTest, ClosingWakesAJobWaitingOnItsBox) {
    boxes.holdOpen = true;
    std::atomic<bool> returned{false};
    boxes.onShown = [&] { QTimer::singleShot(0, window.get(), [&] { window->close(); }); };
    std::thread job([&] {
        window->host().inform(text::kDone, text::kCompletionTitle);
        returned = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 10000));
    job.join();
    EXPECT_FALSE(boxes.showing());
    EXPECT_EQ(boxes.dismissals, 1);
}

TEST_F(WindowTest, InformAfterClosingBeganShowsNothingAndReturnsAtOnce) {
    window->close();
    std::thread job([&] {
        window->host().inform(text::kDone, text::kCompletionTitle);
        window->host().unlock(JobKind::Comparison);
    });
    job.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(MessageBoxPresenter, ShowsTextAndTitleWithOneOkButtonAndNoIcon) {
    MessageBoxPresenter presenter;
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::Warning;
    int buttonCount = 0;
    QMessageBox::StandardButton button = QMessageBox::NoButton;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttonCount = static_cast<int>(box->buttons().size());
        button = box->standardButton(box->buttons().value(0));
        box->buttons().value(0)->click();
    });
    presenter.present(nullptr, q(text::kSnapshotsIncomplete), q(text::kRefusalTitle));
    EXPECT_EQ(text, q(text::kSnapshotsIncomplete));
    EXPECT_EQ(title, q(text::kRefusalTitle));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttonCount, 1);
    EXPECT_EQ(button, QMessageBox::Ok);
}

TEST(MessageBoxPresenter, DismissAllClosesAnOpenBox) {
    MessageBoxPresenter presenter;
    bool answeredByHand = false;
    QTimer::singleShot(0, [&] { presenter.dismissAll(); });
    // Should dismissing fail, answer the box so that the test ends and says so.
    QObject guard;  // the fallback dies with the test
    QTimer::singleShot(5000, &guard, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            answeredByHand = true;
            box->buttons().value(0)->click();
        }
    });
    presenter.present(nullptr, q(text::kDone), q(text::kCompletionTitle));
    EXPECT_FALSE(answeredByHand);
}

}  // namespace
}  // namespace moheng::testing
