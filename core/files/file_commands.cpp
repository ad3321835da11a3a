// JSON faces of the file functions: chunks leave as Base64 text and file
// bodies arrive as arrays of byte values.
#include "core/files/file_commands.hpp"

#include "core/app/command_args.hpp"
#include "core/files/base64.hpp"
#include "core/files/desktop_dir.hpp"
#include "core/files/directory_listing.hpp"
#include "core/files/file_chunk.hpp"
#include "core/files/save_file.hpp"
#include "core/files/utf8_lossy.hpp"

namespace tessaryn::files {
namespace {

// Adapts JSON arguments to the file functions and their results back to JSON. Registration pairs
// each command name and argument list with a handler, either a function from here or a short
// lambda. A handler passes on the error of the function it calls instead of wording its own.
Result<Json> read_chunk_command(Core&, const Json& args) {
  auto bytes = read_file_chunk(text_arg(args, "path"), args.at("offset").get<uint64_t>(),
                               args.at("length").get<uint64_t>());
  if (!bytes) return std::move(bytes).take_error();
  return Json(base64_encode(*bytes));
}

Result<Json> save_file_command(Core&, const Json& args) {
  const Json& data = args.at("data");
  std::vector<uint8_t> bytes;
  bytes.reserve(data.size());
  for (const Json& value : data) bytes.push_back(value.get<uint8_t>());
  if (auto saved = save_file(text_arg(args, "path"), bytes); !saved) return std::move(saved).take_error();
  // Success has nothing to report, so the answer is JSON null.
  return Json();
}

}  // namespace

// The keys and types declared here have to agree with what the handlers read through text_arg,
// at() and get().
void register_file_commands(CommandRegistry& registry) {
  registry.add({"list_directory", {{"path", ArgType::String}}, [](Core&, const Json& args) {
                  return list_directory(text_arg(args, "path"));
                }});
  registry.add({"read_file_chunk",
                {{"path", ArgType::String},
                 {"offset", ArgType::UnsignedInteger},
                 {"length", ArgType::UnsignedInteger}},
                read_chunk_command});
  registry.add({"get_downloads_dir", {}, [](Core&, const Json&) -> Result<Json> {
                  const auto dir = desktop_dir();
                  if (!dir) return fail(kNoDesktopDir);
                  // A path is raw bytes that need not be UTF-8, while JSON text must be, hence the
                  // conversion.
                  return Json(utf8_lossy(dir->native()));
                }});
  registry.add(
      {"save_file",
       {{"path", ArgType::String}, {.key = "data", .type = ArgType::Array, .element = ArgType::Byte}},
       save_file_command});
}

}  // namespace tessaryn::files
