// The command-line handling both companion programs share.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#ifndef TAVRELON_VERSION
#error "TAVRELON_VERSION must name the project's version (the build passes it)"
#endif

namespace tavrelon {

// A bad command line: one line on standard error, then exit status 1.
inline int ReportUsageError(const CLI::App& app, std::string_view message) {
  std::string line(message);
  for (char& ch : line) ch = ch == '\n' ? ' ' : ch;
  std::fprintf(stderr, "%s: %s (see --help)\n", app.get_name().c_str(), line.c_str());
  return 1;
}

// Parses the arguments into `app`, which gets a --version flag. Returns the
// exit status when the program should end here: 0 after printing --help or
// --version, 1 after reporting a bad command line; nothing when it should go on.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
  app.set_version_flag("--version", app.get_name() + " " + TAVRELON_VERSION, "print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::printf("%s\n", version.what());
    return 0;
  } catch (const CLI::ExtrasError&) {
    std::string message;
    for (const std::string& extra : app.remaining()) {
      if (!message.empty()) message += ", ";
      message += (extra.starts_with("-") ? "unknown option " : "unexpected argument ") + extra;
    }
    return ReportUsageError(app, message);
  } catch (const CLI::ParseError& error) {
    return ReportUsageError(app, error.what());
  }
  return std::nullopt;
}

}  // namespace tavrelon
