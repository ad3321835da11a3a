#!/usr/bin/env bash
# The member-name check on a planted tree: camelCase members, the coroutine
# protocol's names, snake_case free functions and data members, and the folders
# outside the rule pass; a snake_case member function is printed at its
# declaration and its definition, and the check fails.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/client/runtime "$tree"/shell "$tree"/server "$tree"/tests/support "$tree"/core
plant() { printf '%s\n' "${@:2}" > "$tree/$1"; }

plant client/runtime/task.hpp \
  'struct Task {' \
  '  struct promise_type {' \
  '    Task get_return_object();' \
  '    void initial_suspend();' \
  '    void final_suspend() noexcept;' \
  '    void return_void();' \
  '    void unhandled_exception();' \
  '  };' \
  '  bool await_ready() const;' \
  '  void await_resume();' \
  '};'
plant shell/window.hpp \
  'class Window {' \
  ' public:' \
  '  void showPage();' \
  '  int pageWidth() const { return page_width_; }' \
  ' private:' \
  '  int page_width_ = 0;' \
  '};' \
  'void open_window(Window& window);'
plant server/main.cpp \
  'namespace {' \
  'int parse_port(const char* text) { return 1; }' \
  '}' \
  'int main() { return parse_port("1"); }'
plant core/identity.hpp \
  'class Identity {' \
  ' public:' \
  '  const char* peer_id() const;' \
  '};'
"$check" "$tree" || { echo "a tree that follows the rule was refused"; exit 1; }

plant shell/window.cpp \
  'void Window::showPage() {}' \
  'void Window::on_closed() {}'
plant shell/window.hpp \
  'class Window {' \
  ' public:' \
  '  void showPage();' \
  '  static void on_closed();' \
  '};'
plant tests/support/process.hpp \
  'namespace test {' \
  'namespace {' \
  'struct Child {' \
  '  const char* read_line() { return ""; }' \
  '  bool await_exit();' \
  '};' \
  '}' \
  '}'
if out=$("$check" "$tree"); then echo "planted snake_case members were not refused"; exit 1; fi
expected='shell/window.cpp:2: Window::on_closed
shell/window.hpp:4: Window::on_closed
tests/support/process.hpp:4: test::(anonymous)::Child::read_line
tests/support/process.hpp:5: test::(anonymous)::Child::await_exit'
if [ "$out" != "$expected" ]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$out"
  exit 1
fi
echo "the check refuses exactly the planted member functions"
