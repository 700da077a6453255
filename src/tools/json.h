// The JSON documents of list --json and status --json.
//
// Texts of databanks are bytes; they go into JSON strings by the rule of text_forms.h
// (JsonTextOf), so that any bytes give valid JSON and can be had back exactly. With ascii,
// every character outside ASCII is written as a \u escape (for a terminal).
#pragma once

#include <string>
#include <vector>

#include "databank/store.h"
#include "tools/commands.h"

namespace qel::tool {

// {"databank": PATH, "entries": [{"key": KEY, "value": VALUE}, ...]} and a line end.
std::string EntriesJson(const std::string& databank_path,
                        const std::vector<databank::Entry>& entries, bool ascii);

// {"status": PATH, "applications": [{"name": NAME, "running": BOOL, "path": PATH or null,
// "last_login": TEXT or null}, ...]} and a line end.
std::string ApplicationsJson(const std::string& status_path,
                             const std::vector<Application>& applications, bool ascii);

}  // namespace qel::tool
