#include "internal/serial/link_error.h"

#include <gtest/gtest.h>

namespace quorvel::serial {
namespace {

TEST(ClassifyError, LinuxErrorTexts) {
  struct Case {
    const char* text;
    std::string_view code;
    bool recoverable;
  };
  const Case cases[] = {
      {"failed to open serial port /dev/ttyUSB0: open /dev/ttyUSB0: Device or resource busy",
       kPortInUse, true},
      {"open /dev/ttyACM0: Permission denied", kPermissionDenied, false},
      {"open /dev/ttyUSB9: No such file or directory", kPortNotFound, true},
      {"serial port disconnected: Input/output error", kDisconnected, true},
      {"write: Broken pipe", kDisconnected, true},
      {"open /dev/ttyUSB0: No such device", kDisconnected, true},
      {"handshake timeout: no response from controller", kNoResponse, true},
      {"Connection timed out", kNoResponse, true},
      {"controller returned error during handshake: error:9", kUnknown, true},
  };
  for (const auto& c : cases) {
    auto e = ClassifyError(c.text);
    ASSERT_TRUE(e.has_value()) << c.text;
    EXPECT_EQ(e->Code, c.code) << c.text;
    EXPECT_EQ(e->Recoverable, c.recoverable) << c.text;
    EXPECT_EQ(e->TechnicalMessage, c.text);
  }
  EXPECT_FALSE(ClassifyError("").has_value());
  EXPECT_NE(ClassifyError("Permission denied")->SuggestedAction.find("dialout"), std::string::npos);
}

TEST(LinkErrorRecord, TextAndJson) {
  Error e{std::string(kNoResponse), "Controller not responding", "", true, ""};
  EXPECT_EQ(e.Text(), "NO_RESPONSE: Controller not responding ()");
  EXPECT_EQ(e.ToJson().dump(),
            R"({"code":"NO_RESPONSE","userMessage":"Controller not responding","recoverable":true})");
  e.TechnicalMessage = "timeout";
  e.SuggestedAction = "Retry";
  EXPECT_EQ(e.ToJson().dump(),
            R"({"code":"NO_RESPONSE","userMessage":"Controller not responding",)"
            R"("technicalMessage":"timeout","recoverable":true,"suggestedAction":"Retry"})");
}

}  // namespace
}  // namespace quorvel::serial
