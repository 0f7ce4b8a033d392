// The command-line handling both companion programs share.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>

namespace tavrelon {

// Parses the arguments into `app`. Returns the exit status when the program
// should end here: 0 after printing --help, 1 after reporting a bad command
// line on standard error; nothing when it should go on.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", app.get_name().c_str(), error.what());
    return 1;
  }
  return std::nullopt;
}

}  // namespace tavrelon
