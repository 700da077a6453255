/*
 * Builds the JSON documents for entries and applications as ordered_json objects, so keys come out
 * in the order they are set ("databank" before "entries", "key" before "value"). Every byte text
 * goes through JsonTextOf, and optional texts become null when empty. Document dumps the tree with
 * a two-space indent and adds a final line end; the ascii flag is passed to the dump as its
 * ensure-ascii switch.
 */
#include "tools/json.h"

#include <nlohmann/json.hpp>

#include "tools/text_forms.h"

namespace qel::tool {
namespace {

using nlohmann::ordered_json;

ordered_json Text(const std::string& bytes) { return JsonTextOf(bytes); }
// An empty path or login date counts as not recorded and is written as JSON null, not as "".
ordered_json TextOrNull(const std::string& bytes) {
  return bytes.empty() ? ordered_json(nullptr) : Text(bytes);
}

std::string Document(const ordered_json& document, bool ascii) {
  // The texts are valid UTF-8 by construction (JsonTextOf), so the dump never meets a bad
  // byte and never throws.
  return document.dump(2, ' ', ascii, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string EntriesJson(const std::string& databank_path,
                        const std::vector<databank::Entry>& entries, bool ascii) {
  ordered_json list = ordered_json::array();
  for (const databank::Entry& e : entries) {
    ordered_json entry = ordered_json::object();
    entry["key"] = Text(e.key);
    entry["value"] = Text(e.value);
    list.push_back(std::move(entry));
  }
  ordered_json document = ordered_json::object();
  document["databank"] = Text(databank_path);
  document["entries"] = std::move(list);
  return Document(document, ascii);
}

std::string ApplicationsJson(const std::string& status_path,
                             const std::vector<Application>& applications, bool ascii) {
  ordered_json list = ordered_json::array();
  for (const Application& a : applications) {
    ordered_json application = ordered_json::object();
    application["name"] = Text(a.name);
    // A real JSON boolean (true or false), not the text stored in STATUS.
    application["running"] = a.running;
    application["path"] = TextOrNull(a.path);
    application["last_login"] = TextOrNull(a.last_login);
    list.push_back(std::move(application));
  }
  ordered_json document = ordered_json::object();
  document["status"] = Text(status_path);
  document["applications"] = std::move(list);
  return Document(document, ascii);
}

}  // namespace qel::tool
