// Test helper: runs a program through LinuxCNC's rs274 interpreter (an independent G-code
// reader) and lists the burns it understood. Header-only, for tests; needs QUORVEL_TEST_TMP.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::gcode::v2::testutil {

inline constexpr const char* kRs274 = "/usr/bin/rs274";

inline bool HaveRs274() { return ::access(kRs274, X_OK) == 0; }

struct Rs274Run {
  std::string messages;  // what rs274 printed besides its progress word
  std::string canon;     // the canonical machining calls it wrote
};

inline Rs274Run RunRs274(const std::string& program, const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(QUORVEL_TEST_TMP) / "rs274";
  fs::create_directories(dir);
  const std::string tag = name + "-" + std::to_string(::getpid());
  const fs::path in = dir / (tag + ".ngc");
  const fs::path out = dir / (tag + ".canon");
  {
    std::ofstream f(in);
    f << program << "M2\n";  // rs274 wants a program end; our programs leave the machine as is
  }
  // rs274 truncates and maps $HOME/.tool.mmap, so concurrent runs sharing a home folder crash
  // each other with a bus error: give every run its own.
  const fs::path home = dir / ("home-" + tag);
  fs::create_directories(home);
  const std::string cmd = "HOME='" + home.string() + "' " + std::string(kRs274) + " -g '" +
                          in.string() + "' '" + out.string() + "' </dev/null 2>&1";
  Rs274Run run;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    std::string all;
    while (std::fgets(buf, sizeof buf, p)) all += buf;
    ::pclose(p);
    std::istringstream lines(all);
    for (std::string l; std::getline(lines, l);) {
      if (l != "executing" && !l.empty()) run.messages += l + "\n";
    }
  }
  std::ifstream f(out);
  std::stringstream ss;
  ss << f.rdbuf();
  run.canon = ss.str();
  fs::remove(in);
  fs::remove(out);
  fs::remove_all(home);
  return run;
}

// Burned end points as rs274 understood the program: feeds and arcs while the spindle (laser)
// is started with a speed above 0.
inline std::vector<std::pair<double, double>> Rs274Burns(const std::string& canon) {
  std::vector<std::pair<double, double>> burns;
  bool on = false;
  double speed = 0;
  std::istringstream lines(canon);
  for (std::string l; std::getline(lines, l);) {
    const auto open = l.find('(');
    if (open == std::string::npos) continue;
    std::string call = l.substr(0, open);
    call = call.substr(call.find_last_of(' ') + 1);
    std::vector<double> args;
    std::istringstream a(l.substr(open + 1));
    for (std::string v; std::getline(a, v, ',');) {
      try {
        args.push_back(std::stod(v));
      } catch (...) {
        args.push_back(0);
      }
    }
    if (call.rfind("START_SPINDLE", 0) == 0) on = true;
    if (call == "STOP_SPINDLE_TURNING") on = false;
    if (call == "SET_SPINDLE_SPEED" && args.size() >= 2) speed = args[1];
    if ((call == "STRAIGHT_FEED" || call == "ARC_FEED" || call == "STRAIGHT_TRAVERSE") &&
        args.size() >= 2 && on && speed > 0) {
      burns.emplace_back(args[0], args[1]);
    }
  }
  return burns;
}

}  // namespace quorvel::gcode::v2::testutil
