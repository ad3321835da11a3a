// Panics: exceptions that mean a bug. They carry the place they were raised
// so the crash hook can record it; any other exception escaping a command is
// treated the same way with the place where it was caught.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace tessaryn {

class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, std::source_location where)
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] inline void panic(const std::string& message,
                               std::source_location where = std::source_location::current()) {
  throw Panic(message, where);
}

// "file:line:column" of a source location.
inline std::string location_text(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
         std::to_string(where.column());
}

}  // namespace tessaryn
