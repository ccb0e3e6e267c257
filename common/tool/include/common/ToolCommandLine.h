// What every command-line tool of the set shares: "--help" prints the tool's usage on standard
// output, "--version" the build's version, both ending the tool with 0; and options are taken as
// "--name value" as well as "--name=value".
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#ifndef TT35_TOOL_VERSION
#error "link the tool with tt35_tool_command_line, which names the build's version"
#endif

namespace tt35tool {

inline constexpr char kVersion[] = TT35_TOOL_VERSION;

// Looks for "--help", "-h" or "--version" among the arguments before a lone "--" and answers it.
// True when it did: the tool then ends with 0 before it does anything else.
inline bool AnswerHelpOrVersion(int argc, char** argv, const char* tool, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", tool, kVersion);
      return true;
    }
  }
  return false;
}

// Walks the arguments from `first` on. For each: Name() is the argument up to a "=" of a long
// option ("--dpi" of "--dpi=300"); Value() takes the part after the "=" or else the next argument.
class Arguments {
 public:
  Arguments(int argc, char** argv, int first = 1) : argc_(argc), argv_(argv), next_(first) {}

  // Moves to the next argument; false when there is none.
  bool Next() {
    if (next_ >= argc_) return false;
    const std::string a = argv_[next_++];
    const std::size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    attached_ = equals != std::string::npos;
    name_ = attached_ ? a.substr(0, equals) : a;
    value_ = attached_ ? a.substr(equals + 1) : "";
    return true;
  }
  const std::string& Name() const { return name_; }
  // The option's value; false when it has none (no "=" and no argument left).
  bool Value(std::string* value) {
    if (attached_) {
      attached_ = false;
      *value = value_;
      return true;
    }
    if (next_ >= argc_) return false;
    *value = argv_[next_++];
    return true;
  }
  // "--flag=x" given to an option that takes no value.
  bool HasAttachedValue() const { return attached_; }

 private:
  int argc_;
  char** argv_;
  int next_;
  std::string name_, value_;
  bool attached_ = false;
};

}  // namespace tt35tool
