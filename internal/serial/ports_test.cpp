#include "internal/serial/ports.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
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

TEST_F(PortsTest, UsbStringsComeFromTheUsbDeviceAboveTheTty) {
  // ttyUSB: tty -> interface -> USB device; ttyACM: the interface is the tty's device.
  struct Case {
    std::string tty, deviceLink;
    bool usb;
    std::string maker, product;
  } cases[] = {
      {"ttyUSB0", "devices/usb1/1-1/1-1:1.0/ttyUSB0", true, "FTDI", "FT232R USB UART"},
      {"ttyACM0", "devices/usb1/1-2/1-2:1.0", true, "", "Arduino Uno"},
      {"ttyS0", "devices/pnp0/00:01", false, "", ""},
  };
  for (const auto& c : cases) {
    const fs::path dev = root_ / "sys" / c.deviceLink;
    fs::create_directories(dev / "driver");
    const fs::path tty = root_ / "sys/class/tty" / c.tty;
    fs::create_directories(tty);
    fs::create_directory_symlink(dev, tty / "device");
    if (!c.usb) {
      fs::create_directory_symlink(root_ / "sys/bus/pnp", dev / "subsystem");
      continue;
    }
    const fs::path usb = c.tty == "ttyUSB0" ? dev.parent_path().parent_path() : dev.parent_path();
    std::ofstream(usb / "idVendor") << "0403\n";
    if (!c.maker.empty()) std::ofstream(usb / "manufacturer") << c.maker << "\n";
    std::ofstream(usb / "product") << c.product << "\n";
  }
  auto ports = ListSerialPorts(Roots());
  ASSERT_TRUE(ports.ok()) << ports.error().message();
  ASSERT_EQ(ports->size(), 3u);
  // Listed in device-path order: ttyACM0, ttyS0, ttyUSB0.
  for (const auto& [i, c] : {std::pair{0, cases[1]}, std::pair{1, cases[2]}, std::pair{2, cases[0]}}) {
    const auto& p = (*ports)[i];
    EXPECT_EQ(p.devicePath, "/dev/" + c.tty);
    EXPECT_EQ(p.usb, c.usb) << c.tty;
    EXPECT_EQ(p.manufacturer, c.maker) << c.tty;
    EXPECT_EQ(p.product, c.product) << c.tty;
  }
}

TEST_F(PortsTest, DevicePathsMapToTheirStableName) {
  const fs::path dev = root_ / "dev";
  fs::create_directories(dev);
  std::ofstream(dev / "ttyUSB3") << "";
  std::ofstream(dev / "ttyUSB4") << "";
  fs::create_symlink(dev / "ttyUSB3", root_ / "byid/usb-b-if00-port0");
  fs::create_symlink(dev / "ttyUSB3", root_ / "byid/usb-a-if00-port0");
  PortScanRoots roots = Roots();
  const std::string a = (root_ / "byid/usb-a-if00-port0").string();
  EXPECT_EQ(StablePortName((dev / "ttyUSB3").string(), roots), a);
  EXPECT_EQ(StablePortName((dev / "ttyUSB4").string(), roots), (dev / "ttyUSB4").string());
  EXPECT_EQ(StablePortName(a, roots), a);
  EXPECT_TRUE(SameDeviceFile(a, (dev / "ttyUSB3").string()));
  EXPECT_FALSE(SameDeviceFile(a, (dev / "ttyUSB4").string()));
  EXPECT_FALSE(SameDeviceFile("", ""));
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
TEST(ExtraPortsTest, OnlyExistingAbsolutePathsEachOnce) {
  const fs::path dir = fs::path(QUORVEL_TEST_TMP) / "extra-ports";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string there = (dir / "ttyV0").string(), link = (dir / "ttyV1").string();
  std::ofstream(there).put('x');
  fs::create_symlink(there, link);
  const std::string gone = (dir / "ttyV9").string();
  auto names = [](const std::vector<PortInfo>& ports) {
    std::vector<std::string> out;
    for (const auto& p : ports) out.push_back(p.name);
    return out;
  };
  EXPECT_EQ(names(ExtraSerialPorts("")), std::vector<std::string>{});
  EXPECT_EQ(names(ExtraSerialPorts(link + ":" + gone + "::ttyV0:" + there + ":" + link)),
            (std::vector<std::string>{link, there}));
  const auto one = ExtraSerialPorts(there);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].devicePath, there);
  EXPECT_FALSE(one[0].usb);
}

}  // namespace quorvel::serial
