#include "internal/serial/devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "internal/platform/files.h"
#include "internal/platform/json.h"
#include "internal/platform/stored_files.h"
#include "internal/platform/time.h"
#include "internal/serial/device_connect.h"
#include "internal/serial/link_test_support.h"
#include "internal/serial/testing/sim.h"

namespace quorvel::serial {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

TEST(DeviceNamesTest, KeyDisplayNameAndUsbFlag) {
  struct Case {
    std::string port, key, display;
    bool usb;
  } cases[] = {
      {"/dev/cu.usbserial-1420", "usbserial-1420", "USB-Serial 1420", true},
      {"/dev/tty.usbserial-1420", "usbserial-1420", "USB-Serial 1420", true},
      {"/dev/cu.usbserial", "usbserial", "USB-Serial", true},
      {"/dev/cu.wchusbserial14230", "wchusbserial14230", "WCH USB-Serial", true},
      {"/dev/cu.usbmodem14101", "usbmodem14101", "USB Modem", true},
      {"/dev/tty.SLAB_USBtoUART", "SLAB_USBtoUART", "Silicon Labs CP210x", true},
      {"COM3", "COM3", "COM3", false},
      {"/dev/cu.abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopq...",
       false},
      // Linux: device paths, and the by-id links that survive re-plugging.
      {"/dev/ttyUSB0", "ttyUSB0", "ttyUSB0", true},
      {"/dev/ttyACM0", "ttyACM0", "ttyACM0", true},
      {"/dev/ttyS0", "ttyS0", "ttyS0", false},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
       "usb-FTDI_FT232R_USB_UART_A50285BI", "FTDI USB-Serial", true},
      {"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "usb-1a86_USB_Serial",
       "WCH USB-Serial", true},
      {"/dev/serial/by-id/usb-Arduino_Uno_8573531-if00", "usb-Arduino_Uno_8573531",
       "Arduino Uno 8573531", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractDeviceKey(c.port), c.key) << c.port;
    EXPECT_EQ(extractDisplayName(c.port), c.display) << c.port;
    EXPECT_EQ(isUSBPort(c.port), c.usb) << c.port;
  }
}

TEST(DeviceNamesTest, UsbStringsNameTheDevice) {
  struct Case {
    std::string maker, product, display;
  } cases[] = {
      {"FTDI", "FT232R USB UART", "FTDI FT232R USB UART"},
      {"Arduino (www.arduino.cc)", "Arduino Uno", "Arduino (www.arduino.cc) Arduino Uno"},
      {"", "USB2.0-Serial", "USB2.0-Serial"},
      {"Prusa Research", "Prusa Research Original Prusa i3", "Prusa Research Original Prusa i3"},
      {"Acme", "", "ttyACM0"},  // no product: the name decides
  };
  for (const auto& c : cases) {
    PortInfo p{"/dev/ttyACM0", "/dev/ttyACM0", "", true, c.maker, c.product};
    EXPECT_EQ(DisplayNameFor(p), c.display) << c.product;
  }
}

TEST(DeviceNamesTest, BluetoothAndDebugPortsAreExcluded) {
  for (const char* name : {"/dev/cu.Bluetooth-Incoming-Port", "/dev/tty.BLTH", "/dev/cu.DEBUG-x",
                           "/dev/ttyDebug", "/dev/cu.DJI-Mic-2"}) {
    EXPECT_TRUE(isExcludedPort(name)) << name;
  }
  for (const char* name : {"/dev/ttyUSB0", "COM3", "/dev/cu.usbserial-1420"}) {
    EXPECT_FALSE(isExcludedPort(name)) << name;
  }
}

TEST(DeviceGroupingTest, PortsOfOneKeyFormOneDeviceInNameOrder) {
  auto devices = groupPortsIntoDevices(std::vector<std::string>{
      "/dev/tty.usbserial-1420", "COM4", "/dev/cu.usbserial-1420", "COM3"});
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].displayName, "USB-Serial 1420");
  EXPECT_THAT(devices[0].ports, ElementsAre("/dev/cu.usbserial-1420", "/dev/tty.usbserial-1420"));
  EXPECT_TRUE(devices[0].isUSB);
  EXPECT_EQ(devices[1].deviceKey, "COM3");
  EXPECT_EQ(devices[2].deviceKey, "COM4");
  EXPECT_FALSE(devices[2].isUSB);

  // Two interfaces of one Linux adapter share its by-id key.
  auto linux = groupPortsIntoDevices(std::vector<std::string>{
      "/dev/serial/by-id/usb-FTDI_Dual_X1-if01-port0",
      "/dev/serial/by-id/usb-FTDI_Dual_X1-if00-port0", "/dev/ttyS0"});
  ASSERT_EQ(linux.size(), 2u);
  EXPECT_EQ(linux[0].deviceKey, "usb-FTDI_Dual_X1");
  EXPECT_THAT(linux[0].ports, ElementsAre("/dev/serial/by-id/usb-FTDI_Dual_X1-if00-port0",
                                          "/dev/serial/by-id/usb-FTDI_Dual_X1-if01-port0"));
}

TEST(DeviceGroupingTest, UsbAdaptersComeBeforeBuiltInPorts) {
  struct Case {
    const char* name;
    std::vector<std::string> ports;
    std::vector<std::string> keys;
  } cases[] = {
      {"built-in ports listed first", {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"},
       {"ttyUSB0", "ttyS0", "ttyS1"}},
      {"a CDC board and a by-id adapter", {"/dev/ttyS0", "/dev/ttyACM0", "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"},
       {"usb-1a86_USB_Serial", "ttyACM0", "ttyS0"}},
      {"COM ports", {"COM1", "COM3"}, {"COM1", "COM3"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    for (const auto& d : groupPortsIntoDevices(c.ports)) keys.push_back(d.deviceKey);
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

TEST(DeviceGroupingTest, Ranking) {
  struct Case {
    std::vector<std::string> ports;
    std::string preferred;
    std::vector<std::string> ranked;
  } cases[] = {
      {{"A", "B", "C"}, "C", {"C", "A", "B"}},
      {{"A", "B", "C"}, "Z", {"A", "B", "C"}},  // remembered port gone: listed order
      {{"A", "B", "A"}, "", {"A", "B"}},
      {{}, "A", {}},
  };
  for (const auto& c : cases) {
    Device d{"d", "k", c.ports, c.preferred, false};
    EXPECT_EQ(rankPortsForConnection(&d), c.ranked) << c.preferred;
  }
  EXPECT_TRUE(rankPortsForConnection(nullptr).empty());
}

class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(QUORVEL_TEST_TMP) / "devices" / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  std::string File() const { return (dir_ / "device_preferences.json").string(); }
  std::unique_ptr<DeviceManager> Make() {
    DeviceManagerOptions o;
    o.listPorts = [this]() -> platform::Result<std::vector<PortInfo>> {
      if (listError_) return platform::MakeError("no sysfs");
      std::vector<PortInfo> out;
      for (const auto& n : ports_) {
        PortInfo p;
        p.name = p.devicePath = n;
        out.push_back(p);
      }
      return out;
    };
    o.preferencesPath = [this]() -> platform::Result<std::string> {
      if (noConfig_) return platform::MakeError("no configuration folder");
      return File();
    };
    o.stableName = [](const std::string& p) { return p; };
    return std::make_unique<DeviceManager>(std::move(o));
  }
  fs::path dir_;
  std::vector<std::string> ports_{"/dev/cu.usbserial-1420", "/dev/tty.usbserial-1420",
                                  "/dev/cu.Bluetooth-Incoming-Port", "COM3"};
  bool listError_ = false;
  bool noConfig_ = false;
};

TEST_F(DeviceManagerTest, RecordedPortIsPreferredAfterRestart) {
  auto m = Make();
  auto before = m->ListDevices();
  ASSERT_TRUE(before.ok());
  ASSERT_EQ(before->size(), 2u);  // the Bluetooth port is not offered
  EXPECT_TRUE((*before)[1].preferredPort.empty());

  EXPECT_TRUE(m->RecordSuccessfulConnection("/dev/tty.usbserial-1420").ok());
  auto again = Make();  // a new process reads the file
  auto d = again->FindDeviceByKey("usbserial-1420");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->preferredPort, "/dev/tty.usbserial-1420");
  EXPECT_THAT(rankPortsForConnection(&*d),
              ElementsAre("/dev/tty.usbserial-1420", "/dev/cu.usbserial-1420"));
  EXPECT_EQ(d->ToJson().dump(),
            R"({"displayName":"USB-Serial 1420","deviceKey":"usbserial-1420","ports":["/dev/cu.usbserial-1420","/dev/tty.usbserial-1420"],"preferredPort":"/dev/tty.usbserial-1420","isUSB":true})");

  auto file = platform::ParseJson(*platform::ReadFile(File()));
  ASSERT_TRUE(file.ok());
  const auto& entry = (*file)["devices"]["usbserial-1420"];
  EXPECT_EQ(entry["deviceKey"], "usbserial-1420");
  EXPECT_EQ(entry["lastSuccessfulPort"], "/dev/tty.usbserial-1420");
  EXPECT_TRUE(platform::ParseRfc3339(entry["lastConnected"].get<std::string>()).ok());
  EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  // A remembered port that is no longer listed is still reported.
  ports_ = {"/dev/cu.usbserial-1420"};
  auto gone = again->FindDeviceByPort("/dev/cu.usbserial-1420");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->preferredPort, "/dev/tty.usbserial-1420");
  EXPECT_THAT(rankPortsForConnection(&*gone), ElementsAre("/dev/cu.usbserial-1420"));
}

TEST_F(DeviceManagerTest, PreferencesFileShapes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t loaded;
    bool damaged;  // kept aside under a name that says so, and the user told
  } cases[] = {
      {"devices null", R"({"devices": null})", 0, false},
      {"no devices", R"({})", 0, false},
      {"garbage", "\x01\x02 not json at all", 0, true},
      {"truncated", R"({"devices": {)", 0, true},
      {"wrong type", R"({"devices": {"k": {"deviceKey": 3}}})", 0, true},
      {"not an object", R"([1, 2])", 0, true},
      {"too large", std::string(platform::kMaxStoreFileBytes + 1, ' '), 0, true},
      {"one", R"({"devices": {"k": {"deviceKey": "k", "lastSuccessfulPort": "COM9",
                 "lastConnected": "2024-01-01T00:00:00Z", "extra": 1}}})", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(platform::WriteFileAtomic(File(), c.text).ok());
    (void)platform::TakeStoredFileNotices();
    auto m = Make();
    EXPECT_EQ(m->Preferences().devices.size(), c.loaded);
    const std::vector<std::string> notices = platform::TakeStoredFileNotices();
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().rfind("device_preferences.json.broken-", 0) == 0) kept.push_back(e.path());
    }
    if (c.damaged) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_TRUE(*platform::ReadFile(kept[0].string()) == c.text);
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].rfind("The device preferences file " + File() + " is damaged (", 0), 0u) << notices[0];
      EXPECT_NE(notices[0].find("it was kept as " + kept[0].string()), std::string::npos) << notices[0];
    } else {
      EXPECT_TRUE(kept.empty());
      EXPECT_TRUE(notices.empty());
    }
    // The next recording writes a proper object with the in-memory entries; the copy stays.
    EXPECT_TRUE(m->RecordSuccessfulConnection("COM3").ok());
    auto reread = Make();
    EXPECT_EQ(reread->Preferences().devices.size(), c.loaded + 1);
    for (const auto& k : kept) EXPECT_TRUE(*platform::ReadFile(k.string()) == c.text);
  }
}

// Two windows: what one saved is taken in by the other before it writes, never overwritten.
TEST_F(DeviceManagerTest, AChangeMadeElsewhereIsTakenIn) {
  auto first = Make(), second = Make();
  ASSERT_TRUE(first->RenameDevice("COM3", "Workshop").ok());
  ASSERT_TRUE(second->RecordSuccessfulConnection("/dev/tty.usbserial-1420").ok());
  ASSERT_TRUE(first->RecordSuccessfulConnection("COM3").ok());
  auto reread = Make();
  const auto prefs = reread->Preferences();
  ASSERT_EQ(prefs.devices.size(), 2u);
  EXPECT_EQ(prefs.devices.at("COM3").customName, "Workshop");
  EXPECT_EQ(prefs.devices.at("COM3").lastSuccessfulPort, "COM3");
  EXPECT_EQ(prefs.devices.at("usbserial-1420").lastSuccessfulPort, "/dev/tty.usbserial-1420");
}

TEST_F(DeviceManagerTest, RenameSurvivesRestartAndConnections) {
  auto m = Make();
  auto renamed = m->RenameDevice("COM3", "  Workshop laser  ");
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(*renamed, "Workshop laser");
  ASSERT_TRUE(m->RecordSuccessfulConnection("COM3").ok());
  auto again = Make();
  auto d = again->FindDeviceByKey("COM3");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->displayName, "Workshop laser");
  EXPECT_EQ(d->preferredPort, "COM3");
  // An empty name gives the derived one back.
  ASSERT_TRUE(again->RenameDevice("COM3", "").ok());
  EXPECT_EQ(again->FindDeviceByKey("COM3")->displayName, "COM3");
  EXPECT_FALSE(again->RenameDevice("COM3", std::string(65, 'x')).ok());
}

TEST_F(DeviceManagerTest, WithoutConfigurationFolderNothingIsSavedAndTheCallerIsTold) {
  noConfig_ = true;
  auto m = Make();
  const auto st = m->RecordSuccessfulConnection("COM3");
  EXPECT_FALSE(st.ok());
  EXPECT_NE(m->LastSaveError().find("configuration folder"), std::string::npos);
  EXPECT_EQ(m->Preferences().devices.at("COM3").lastSuccessfulPort, "COM3");  // kept in memory
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_FALSE(m->RenameDevice("COM3", "Laser").ok());
  EXPECT_TRUE(m->Preferences().devices.at("COM3").customName.empty());
}

TEST_F(DeviceManagerTest, ListingFailureFindsNothing) {
  listError_ = true;
  auto m = Make();
  EXPECT_FALSE(m->ListDevices().ok());
  EXPECT_FALSE(m->FindDeviceByKey("COM3").has_value());
  EXPECT_FALSE(m->FindDeviceByPort("COM3").has_value());
}

// ---------------------------------------------------------------- connecting a device

TEST_F(DeviceManagerTest, ConnectToDeviceTriesRankedPortsAndRemembersTheOneThatWorked) {
  using testing::GrblSim;
  GrblSim silentA, silentB, silentC, good;
  for (GrblSim* s : {&silentA, &silentB, &silentC}) s->SetSilent(true);
  auto link = MakeLink();
  auto m = Make();

  Device failing{"d", "k", {silentA.port(), silentB.port(), silentC.port()}, "", true};
  const auto started = std::chrono::steady_clock::now();
  auto none = ConnectToDevice(*link, *m, &failing, 115200, std::chrono::milliseconds(150));
  ASSERT_FALSE(none.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
  ASSERT_TRUE(none.failure().record().has_value());
  const Error& e = *none.failure().record();
  EXPECT_EQ(e.Code, kNoResponse);
  EXPECT_EQ(e.UserMessage, "Couldn't connect to the laser controller");
  EXPECT_NE(e.TechnicalMessage.find("Tried 3 port(s): [" + silentA.port() + " " + silentB.port() +
                                    " " + silentC.port() + "]"),
            std::string::npos)
      << e.TechnicalMessage;
  EXPECT_EQ(link->GetConnectionState(), "disconnected");
  for (GrblSim* s : {&silentA, &silentB, &silentC}) EXPECT_FALSE(s->Received().empty());

  Device mixed{"d", "k", {silentA.port(), good.port()}, good.port(), true};
  auto port = ConnectToDevice(*link, *m, &mixed, 115200, std::chrono::milliseconds(1));
  ASSERT_TRUE(port.ok()) << port.failure().message();
  EXPECT_EQ(*port, good.port());  // the preferred port is tried first
  EXPECT_EQ(link->GetPortName(), good.port());
  EXPECT_EQ(m->Preferences().devices.at(extractDeviceKey(good.port())).lastSuccessfulPort,
            good.port());

  EXPECT_EQ(ConnectToDevice(*link, *m, nullptr, 115200).failure().message(),
            "no device specified");
  Device empty{"d", "empty", {}, "", false};
  EXPECT_EQ(ConnectToDevice(*link, *m, &empty, 115200).failure().message(),
            "no ports available for device empty");
}

// A controller that answers but waits for the user is the right port: the attempts end there,
// connected, and the error says what to do.
TEST_F(DeviceManagerTest, ConnectToDeviceStopsAtAControllerNeedingAttention) {
  using testing::GrblSim;
  struct Case {
    const char* name;
    GrblSim::Options options;
    std::string_view code;
    const char* action;
  };
  GrblSim::Options locked;
  locked.settings["22"] = "1";  // homing enabled: powers up in alarm
  GrblSim::Options held;
  held.state = "Hold:0";
  held.planned = {"G1 X40 F600"};
  const Case cases[] = {
      {"alarm", locked, kControllerAlarm, "Home the machine"},
      {"hold", held, kControllerHold, "Resume the paused job"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSim first(c.options), second;
    auto link = MakeLink();
    auto m = Make();
    Device d{"d", "k", {first.port(), second.port()}, first.port(), true};
    auto r = ConnectToDevice(*link, *m, &d, 115200, std::chrono::milliseconds(1));
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.failure().record().has_value());
    EXPECT_EQ(r.failure().code(), c.code);
    EXPECT_THAT(r.failure().record()->TextWithAction(), ::testing::HasSubstr(c.action));
    EXPECT_TRUE(link->IsConnected());
    EXPECT_EQ(link->GetPortName(), first.port());
    EXPECT_TRUE(second.Received().empty());  // never tried
    EXPECT_EQ(m->Preferences().devices.at(extractDeviceKey(first.port())).lastSuccessfulPort,
              first.port());
    EXPECT_EQ(first.State(), c.options.state == "Idle" ? "Alarm" : c.options.state);  // left as it was
  }
}

TEST_F(DeviceManagerTest, ConnectToDeviceNeverTakesThePortFromARunningJob) {
  testing::GrblSim sim, other;
  auto link = MakeLink();
  ASSERT_TRUE(link->Open(sim.port(), 115200).ok());
  link->SetStreaming(true);
  link->setConnectionState(ConnectionState::streaming);
  auto m = Make();
  Device d{"d", "k", {other.port()}, "", true};
  auto r = ConnectToDevice(*link, *m, &d, 115200);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().code(), kStreamingActive);
  EXPECT_TRUE(link->IsConnected());
  EXPECT_EQ(link->GetPortName(), sim.port());
  EXPECT_TRUE(other.Received().empty());
  link->SetStreaming(false);
}

}  // namespace
}  // namespace quorvel::serial
