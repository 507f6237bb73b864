#pragma once
// The Qt event loop for test programs whose sockets notify through it: one QCoreApplication for the
// test run, and pumping the calling thread's loop until a condition holds.

#include <QCoreApplication>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace platform::testing {

// Register with ::testing::AddGlobalTestEnvironment; the application ends after the last test, before
// the exit handlers take Qt's own globals away.
class QtApplication : public ::testing::Environment {
public:
    void SetUp() override { m_app = std::make_unique<QCoreApplication>(m_argc, m_argv); }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[6] = "tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
};

// Runs the calling thread's event loop until the condition holds; the limit only keeps a broken test
// from hanging.
template <class Done> bool PumpUntil(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < limit) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

} // namespace platform::testing
