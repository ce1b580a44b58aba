#include "internal/serial/ports.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace quorvel::serial {
namespace {

namespace fs = std::filesystem;

// A miniature /sys/class/tty and /dev/serial/by-id.
class PortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(QUORVEL_TEST_TMP);
    std::string pattern = std::string(QUORVEL_TEST_TMP) + "/ports-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "sys/bus/platform");
    fs::create_directories(root_ / "sys/bus/pnp");
    fs::create_directories(root_ / "byid");
  }
  void AddTty(const std::string& name, const char* bus = nullptr) {
    const fs::path tty = root_ / "sys/class/tty" / name;
    fs::create_directories(tty);
    if (bus == nullptr) return;
    fs::create_directories(tty / "device/driver");
    fs::create_directory_symlink(root_ / "sys/bus" / bus, tty / "device/subsystem");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  PortScanRoots Roots() const {
    return {(root_ / "sys/class/tty").string(), "/dev", (root_ / "byid").string()};
  }
  fs::path root_;
};

TEST_F(PortsTest, KeepsSerialAdaptersAndRealPortsWithStableNames) {
  AddTty("ttyUSB1", "pnp");
  AddTty("ttyACM0");
  AddTty("ttyS0", "pnp");       // a real on-board UART
  AddTty("ttyS1", "platform");  // a placeholder
  AddTty("ttyS2");              // no driver
  AddTty("tty1");
  AddTty("ptmx");
  fs::create_symlink("../../ttyUSB1", root_ / "byid/usb-1a86_USB_Serial-if00-port0");

  auto ports = ListSerialPorts(Roots());
  ASSERT_TRUE(ports.ok()) << ports.error().message();
  ASSERT_EQ(ports->size(), 3u);
  EXPECT_EQ((*ports)[0].devicePath, "/dev/ttyACM0");
  EXPECT_EQ((*ports)[0].name, "/dev/ttyACM0");
  EXPECT_EQ((*ports)[1].devicePath, "/dev/ttyS0");
  EXPECT_EQ((*ports)[2].devicePath, "/dev/ttyUSB1");
  EXPECT_EQ((*ports)[2].name, (root_ / "byid/usb-1a86_USB_Serial-if00-port0").string());
}

TEST_F(PortsTest, MissingSysfsIsAnError) {
  PortScanRoots roots{(root_ / "nothing").string(), "/dev", (root_ / "none").string()};
  EXPECT_FALSE(ListSerialPorts(roots).ok());
  fs::create_directories(root_ / "sys/class/tty");
  auto ports = ListSerialPorts(Roots());
  ASSERT_TRUE(ports.ok());
  EXPECT_TRUE(ports->empty());
}

}  // namespace
}  // namespace quorvel::serial
