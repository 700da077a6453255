/*
 * Sorts the argument words in one left-to-right pass: flags set their fields, --dir takes the next
 * word or the text after "=", and every other word stays in order as the command and its
 * arguments. The first refusal ends the pass, so only the words before it have been read.
 */
#include "tools/arguments.h"

#include "tools/output.h"

namespace qel::tool {

CommandLine ReadCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // After "--", and for a lone "-", a word is kept as it is: "--", "-x" gives words {"-x"}.
    if (options_ended || !word.starts_with("-") || word == "-") {
      line.words.push_back(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (word == "--help" || word == "-h") {
      line.help = true;
    } else if (word == "--version") {
      line.version = true;
    } else if (word == "--json") {
      line.json = true;
    } else if (word == "--path") {
      line.path = true;
    } else if (word == "--dir") {
      // When --dir is the last word it has no value, so the line is refused rather than reading
      // past the end.
      if (i + 1 >= args.size()) {
        line.refusal = "--dir needs a folder";
        return line;
      }
      line.dir = args[++i];
    } else if (word.starts_with("--dir=")) {
      line.dir = word.substr(6);
    } else {
      line.refusal = "unknown option " + Shown(word) +
                     " (see 'qel-databank --help'; put \"--\" before a value that begins with "
                     "\"-\")";
      return line;
    }
  }
  return line;
}

}  // namespace qel::tool
