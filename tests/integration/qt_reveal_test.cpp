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
  QStringList shown;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "ShowItems") return false;
    shown += message.arguments().value(0).toStringList();
    connection.send(message.createReply());
    return true;
  }
};

using QtRevealTest = QtAppTest;

TEST_F(QtRevealTest, RevealAsksTheFileManagerOnTheSessionBus) {
  QProcess bus;
  std::filesystem::path socket = home_.root() / "bus";
  bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                            QString::fromStdString("--address=unix:path=" + socket.string())});
  if (!bus.waitForStarted(5000)) GTEST_SKIP() << "dbus-daemon is not available";
  ASSERT_TRUE(spin_until([&] { return bus.canReadLine(); }));
  QString address = QString::fromUtf8(bus.readLine()).trimmed();
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::optional<std::string> old_address = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);

  {
    QDBusConnection manager = QDBusConnection::connectToBus(address, "file-manager");
    ASSERT_TRUE(manager.isConnected());
    FakeFileManager fake;
    ASSERT_TRUE(manager.registerVirtualObject("/org/freedesktop/FileManager1", &fake));
    ASSERT_TRUE(manager.registerService("org.freedesktop.FileManager1"));

    app_->reveal_path("/tmp/some folder/file.txt");
    EXPECT_TRUE(spin_until([&] { return !fake.shown.isEmpty(); }));
    EXPECT_EQ(fake.shown, QStringList{"file:///tmp/some%20folder/file.txt"});
    manager.unregisterObject("/org/freedesktop/FileManager1");
  }
  QDBusConnection::disconnectFromBus("file-manager");
  bus.kill();
  bus.waitForFinished();
  if (old_address) setenv("DBUS_SESSION_BUS_ADDRESS", old_address->c_str(), 1);
  else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace velto::ui::qt
