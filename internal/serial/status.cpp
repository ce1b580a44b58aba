#include "internal/serial/status.h"

#include <re2/re2.h>

#include <cmath>

#include "internal/platform/numbers.h"
#include "internal/serial/lines.h"

namespace quorvel::serial {

namespace {

struct Patterns {
  RE2 marlin{R"((?i)\bX:\s*(-?[\d.]+)\b.*?\bY:\s*(-?[\d.]+)\b.*?\bZ:\s*(-?[\d.]+)\b)"};
  RE2 mpos{R"(MPos:(-?[\d.]+),(-?[\d.]+),(-?[\d.]+))"};
  RE2 wpos{R"(WPos:(-?[\d.]+),(-?[\d.]+),(-?[\d.]+))"};
  RE2 wco{R"(WCO:(-?[\d.]+),(-?[\d.]+),(-?[\d.]+))"};
  RE2 fs{R"(FS:(-?[\d.]+),(-?[\d.]+))"};
  RE2 f{R"(\bF:(-?[\d.]+)(?:,(-?[\d.]+))?)"};
  RE2 s{R"(\bS:(-?[\d.]+))"};
  RE2 bf{R"(Bf:(\d+),(\d+))"};
  RE2 setting{R"(^\$([0-9]+)=(-?[\d.]+)$)"};
};

const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

// A number that does not convert ("1.2.3", ".") counts as 0.
double Num(const std::string& text) {
  auto v = platform::ParseDouble(text);
  return v.ok() ? *v : 0.0;
}

int RoundInt(double value) {
  auto r = platform::RoundHalfAwayFromZero(value);
  if (!r.ok() || *r > 2147483647 || *r < -2147483647) return 0;
  return static_cast<int>(*r);
}

bool Triple(std::string_view body, const RE2& re, double& a, double& b, double& c) {
  std::string x, y, z;
  if (!RE2::PartialMatch(body, re, &x, &y, &z)) return false;
  a = Num(x);
  b = Num(y);
  c = Num(z);
  return true;
}

}  // namespace

platform::Json GRBLStatus::ToJson() const {
  platform::Json j;
  j["state"] = State;
  j["machX"] = MachX;
  j["machY"] = MachY;
  j["machZ"] = MachZ;
  j["workX"] = WorkX;
  j["workY"] = WorkY;
  j["workZ"] = WorkZ;
  j["feed"] = Feed;
  j["speed"] = Speed;
  j["buffer"] = Buffer;
  j["rxBytes"] = RXBytes;
  j["raw"] = Raw;
  return j;
}

platform::Result<GRBLStatus> ParseGRBLStatus(std::string_view input) {
  const std::string_view line = TrimSpace(input);
  if (line.empty()) return platform::MakeError("empty status string");
  GRBLStatus st;
  st.Raw = std::string(line);

  {
    std::string x, y, z;
    if (RE2::PartialMatch(line, P().marlin, &x, &y, &z)) {
      st.MachX = st.WorkX = Num(x);
      st.MachY = st.WorkY = Num(y);
      st.MachZ = st.WorkZ = Num(z);
      st.State = "Idle";
      return st;
    }
  }

  if (line.size() < 2 || line.front() != '<' || line.back() != '>') {
    return platform::MakeError("invalid status format");
  }
  const std::string_view body = line.substr(1, line.size() - 2);
  st.Raw = std::string(body);

  std::string_view state = body.substr(0, body.find_first_of("|,"));
  state = TrimSpace(state);
  state = state.substr(0, state.find(':'));
  st.State = state.empty() ? "Unknown" : std::string(state);

  st.HasMPos = Triple(body, P().mpos, st.MachX, st.MachY, st.MachZ);
  st.HasWPos = Triple(body, P().wpos, st.WorkX, st.WorkY, st.WorkZ);
  if (st.HasWPos && !st.HasMPos) {
    st.MachX = st.WorkX;
    st.MachY = st.WorkY;
    st.MachZ = st.WorkZ;
    st.HasMPos = true;
  }
  st.HasWCO = Triple(body, P().wco, st.WCOX, st.WCOY, st.WCOZ);
  if (st.HasMPos && !st.HasWPos) {
    st.WorkX = st.MachX - (st.HasWCO ? st.WCOX : 0);
    st.WorkY = st.MachY - (st.HasWCO ? st.WCOY : 0);
    st.WorkZ = st.MachZ - (st.HasWCO ? st.WCOZ : 0);
  }
  std::string a, b;
  if (RE2::PartialMatch(body, P().fs, &a, &b)) {
    st.Feed = Num(a);
    st.Speed = RoundInt(Num(b));
  }
  if (RE2::PartialMatch(body, P().f, &a)) st.Feed = Num(a);
  if (RE2::PartialMatch(body, P().s, &a)) st.Speed = RoundInt(Num(a));
  if (RE2::PartialMatch(body, P().bf, &a, &b)) {
    st.Buffer = RoundInt(Num(a));
    st.RXBytes = RoundInt(Num(b));
  }
  return st;
}

std::optional<SettingLine> ParseGRBLSettingLine(std::string_view input) {
  const std::string_view line = TrimSpace(input);
  std::string number, value;
  if (!RE2::FullMatch(line, P().setting, &number, &value)) return std::nullopt;
  auto v = platform::ParseDouble(value);
  if (!v.ok()) return std::nullopt;
  return SettingLine{number, *v};
}

}  // namespace quorvel::serial
