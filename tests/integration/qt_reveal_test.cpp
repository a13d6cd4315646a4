/*
 * Integration tests for the Qt backend's desktop helpers: opening a path with the system, and
 * revealing an item. SetUp writes an xdg-open script that appends each argument as its own line to
 * the record file, and puts that script's directory first on PATH; opened() reads those lines
 * back. Each helper returns a oneshot receiver, and answer() spins the event loop until a result
 * arrives. The reveal test starts a private dbus-daemon and, when one is available, registers
 * FakeFileManager on it to check that the file manager is asked before any folder is opened.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>

#include <fstream>

#include "integration/qt_fixture.h"

namespace velto::ui::qt {
namespace {

using namespace std::chrono_literals;
using testing::QtAppTest;
using testing::spin_until;

// A file manager on the session bus that writes down what it was asked to show.
class FakeFileManager final : public QDBusVirtualObject {
 public:
  // URIs gathered from every ShowItems call, in the order they arrived.
  QStringList shown;
  QString introspect(const QString&) const override { return {}; }
  // Only ShowItems is handled, and any other member returns false unanswered. The first argument's
  // string list is appended and an empty reply is sent, so the caller sees the call succeed.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "ShowItems") return false;
    shown += message.arguments().value(0).toStringList();
    connection.send(message.createReply());
    return true;
  }
};

// Desktop helpers run with a private session bus and a stand-in for
// xdg-open that writes down its arguments, one a line. libdbus reads the
// session bus address once per process, so one test covers every case.
class QtDesktopTest : public QtAppTest {
 protected:
  void SetUp() override {
    std::filesystem::path bin = home_.root() / "bin";
    std::filesystem::create_directories(bin);
    // The script appends each argument on a line of its own, so an argument holding spaces or a
    // semicolon shows up as one line rather than several.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                                    << record_.string() << "'; done\n";
    // owner_all makes the script executable; without it xdg-open could not be started from PATH.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    saved_path_ = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
    // The bus address is kept only if one was set, so TearDown can either restore it or unset it
    // again.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = bus;
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    if (saved_bus_) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // The desktop's answer, once it has come.
  static std::optional<Result<void, std::string>> answer(OneshotReceiver<Result<void, std::string>> rx) {
    std::optional<Result<void, std::string>> got;
    // got is filled only when try_recv yields a value; if spin_until stops first, got stays empty.
    spin_until([&] { return (got = rx.try_recv()).has_value(); });
    return got;
  }
  static bool succeeded(OneshotReceiver<Result<void, std::string>> rx) {
    std::optional<Result<void, std::string>> got = answer(std::move(rx));
    // False both when no answer came and when the answer is an error.
    return got && *got;
  }
  static std::string failure(OneshotReceiver<Result<void, std::string>> rx) {
    std::optional<Result<void, std::string>> got = answer(std::move(rx));
    // "(no failure)" covers both a success and no answer, so a mismatch shows in the EXPECT_EQ
    // output.
    return got && !*got ? got->error() : "(no failure)";
  }
  // Replaces the body of the recording script; truncating the file keeps the execute permission
  // set in SetUp.
  void use_xdg_open(const std::string& script) {
    std::ofstream(home_.root() / "bin/xdg-open") << "#!/bin/sh\n" << script << "\n";
  }
  // A record file that was never written yields an empty list.
  std::vector<std::string> opened() const {
    std::ifstream in(record_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::filesystem::path record_ = home_.root() / "opened";
  std::string saved_path_;
  std::optional<std::string> saved_bus_;
};

TEST_F(QtDesktopTest, AHelperThatFailsSaysWhy) {
  struct Case {
    std::string script;
    std::string why;
  };
  // Statuses 3 and 4 get their own wording, other statuses report the number, and a killed process
  // reports an unexpected stop.
  const Case cases[] = {
      {"exit 3", "xdg-open found no program to open it"},
      {"exit 4", "the program xdg-open chose could not open it"},
      {"exit 9", "xdg-open ended with exit status 9"},
      {"kill -KILL $$", "xdg-open stopped unexpectedly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    use_xdg_open(c.script);
    EXPECT_EQ(failure(app_->open_with_system("/tmp")), c.why);
  }
  // PATH names a directory without xdg-open, so the process cannot start and the message carries
  // the system's reason.
  setenv("PATH", (home_.root() / "nowhere").c_str(), 1);
  EXPECT_EQ(failure(app_->open_with_system("/tmp")), "xdg-open could not be started (No such file or directory)");
}

TEST_F(QtDesktopTest, RevealAsksTheFileManagerElseOpensTheFolderAndNothingGoesThroughAShell) {
  QProcess bus;
  std::filesystem::path socket = home_.root() / "bus";
  // --print-address=1 writes the bus address to stdout, where it is read below as the first line.
  bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                            QString::fromStdString("--address=unix:path=" + socket.string())});
  bool have_bus = bus.waitForStarted(5000) && spin_until([&] { return bus.canReadLine(); });
  // Without a daemon, the address points at a socket that does not exist, so no file manager can
  // answer and the fallback path still gets tested.
  QString address = have_bus ? QString::fromUtf8(bus.readLine()).trimmed() : QString("unix:path=/nonexistent/bus");
  setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);

  // The whole string must come back as one recorded line, showing that it reached xdg-open as a
  // single argument.
  EXPECT_TRUE(succeeded(app_->open_with_system("/tmp/a b; touch pwned")));
  // No file manager answers: the folder holding the item is opened.
  EXPECT_TRUE(succeeded(app_->reveal_path("/tmp/folder/file.txt")));
  EXPECT_EQ(opened(), (std::vector<std::string>{"/tmp/a b; touch pwned", "/tmp/folder"}));
  // Nor is there an xdg-open: that is the reason given.
  setenv("PATH", (home_.root() / "nowhere").c_str(), 1);
  EXPECT_EQ(failure(app_->reveal_path("/tmp/folder/file.txt")),
            "xdg-open could not be started (No such file or directory)");
  // bin goes back to the front of PATH so the folder fallback could run again if the file manager
  // did not answer.
  setenv("PATH", ((home_.root() / "bin").string() + ":" + saved_path_).c_str(), 1);
  if (!have_bus) GTEST_SKIP() << "dbus-daemon is not available to stand in for a file manager";

  {
    QDBusConnection manager = QDBusConnection::connectToBus(address, "file-manager");
    ASSERT_TRUE(manager.isConnected());
    FakeFileManager fake;
    // Both the object path and the service name must be in place before reveal_path's call can
    // reach the fake.
    ASSERT_TRUE(manager.registerVirtualObject("/org/freedesktop/FileManager1", &fake));
    ASSERT_TRUE(manager.registerService("org.freedesktop.FileManager1"));
    EXPECT_TRUE(succeeded(app_->reveal_path("/tmp/some folder/file.txt")));
    // The item is sent as a file URI, with the space encoded as %20.
    EXPECT_EQ(fake.shown, QStringList{"file:///tmp/some%20folder/file.txt"});
    // Unregistered before fake leaves scope, so the connection keeps no pointer to a destroyed
    // object.
    manager.unregisterObject("/org/freedesktop/FileManager1");
  }
  QDBusConnection::disconnectFromBus("file-manager");
  // Still the two lines recorded earlier.
  EXPECT_EQ(opened().size(), 2u);  // the file manager answered: no folder was opened
  // Killing and reaping the daemon keeps it from outliving the test.
  bus.kill();
  bus.waitForFinished();
}

}  // namespace
}  // namespace velto::ui::qt
