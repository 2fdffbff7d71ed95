#include "host/profile_file_store.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// Where the section and key were found, as byte offsets into the file's text.
struct Location {
  bool section_found = false;
  std::size_t section_end = 0;  // just after the last non-blank line of the section
  bool key_found = false;
  std::size_t value_begin = 0;  // after "=" and the blanks behind it
  std::size_t value_end = 0;    // before the line ending
};

Location Find(std::string_view text, std::string_view section, std::string_view key) {
  Location where;
  bool inside = false;
  for (std::size_t pos = 0; pos < text.size() && !where.key_found;) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (end > pos && text[end - 1] == '\r') {
      --end;
    }
    const std::string_view line = text.substr(pos, end - pos);
    const std::size_t lead = std::min(line.find_first_not_of(kBlanks), line.size());
    const std::string_view body = line.substr(lead);
    const std::size_t close = body.find(']');
    const std::size_t equals = body.find('=');
    if (!body.empty() && body[0] == '[' && close != std::string_view::npos) {
      if (inside) {
        break;  // only the first section of a name counts
      }
      inside = SameName(Trim(body.substr(1, close - 1)), section);
      if (inside) {
        where.section_found = true;
        where.section_end = next;
      }
    } else if (inside && !body.empty()) {
      where.section_end = next;
      if (body[0] != ';' && equals != std::string_view::npos &&
          SameName(Trim(body.substr(0, equals)), key)) {
        where.key_found = true;
        const std::size_t after = pos + lead + equals + 1;
        const std::size_t skip = text.substr(after, end - after).find_first_not_of(kBlanks);
        where.value_begin = skip == std::string_view::npos ? end : after + skip;
        where.value_end = end;
      }
    }
    pos = next;
  }
  return where;
}

bool HasStructure(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool AcceptableNames(std::string_view section, std::string_view key, std::string_view value) {
  if (HasStructure(section) || HasStructure(key) || HasStructure(value)) {
    return false;
  }
  const std::string_view s = Trim(section);
  const std::string_view k = Trim(key);
  if (s.empty() || s.find(']') != std::string_view::npos) {
    return false;
  }
  return !k.empty() && k.find('=') == std::string_view::npos && k[0] != '[' && k[0] != ';';
}

// The line ending the file already uses; CR LF for a file without one.
std::string_view LineEnding(std::string_view text) {
  const std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) {
    return "\r\n";
  }
  return (lf > 0 && text[lf - 1] == '\r') ? "\r\n" : "\n";
}

// Inserts lines at offset at, first ending an unterminated last line. A last line that
// ends in a lone CR gets only the LF: the reader already counts that CR as the line's end,
// and a second CR would become part of its value.
void InsertLines(std::string& text, std::size_t at, std::string_view eol, std::string lines) {
  if (at == text.size() && !text.empty() && text.back() != '\n') {
    lines.insert(0, text.back() == '\r' ? std::string_view("\n") : eol);
  }
  text.insert(at, lines);
}

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return folded;
}

// The changes of one WriteStrings call to one section, against the file as it was read.
struct SectionChanges {
  bool existing = false;
  std::string header;   // a new section's name as first written
  std::size_t end = 0;  // an existing section's section_end
  // Existing keys (folded) -> their value's place in the text and the new value.
  struct Slot {
    std::size_t begin = 0, end = 0;
    std::optional<std::string> value;
  };
  std::unordered_map<std::string, Slot> slots;
  // New keys in the order first written, with an index by folded name.
  std::vector<std::pair<std::string, std::string>> added;
  std::unordered_map<std::string, std::size_t> added_at;
};

// Every first section of a name with its keys, as Find would find them.
std::map<std::string, std::unique_ptr<SectionChanges>> IndexSections(std::string_view text) {
  std::map<std::string, std::unique_ptr<SectionChanges>> sections;
  SectionChanges* inside = nullptr;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (end > pos && text[end - 1] == '\r') {
      --end;
    }
    const std::string_view line = text.substr(pos, end - pos);
    const std::size_t lead = std::min(line.find_first_not_of(kBlanks), line.size());
    const std::string_view body = line.substr(lead);
    const std::size_t close = body.find(']');
    const std::size_t equals = body.find('=');
    if (!body.empty() && body[0] == '[' && close != std::string_view::npos) {
      auto& section = sections[Folded(Trim(body.substr(1, close - 1)))];
      inside = nullptr;
      if (!section) {  // only the first section of a name counts
        section = std::make_unique<SectionChanges>();
        section->existing = true;
        section->end = next;
        inside = section.get();
      }
    } else if (inside != nullptr && !body.empty()) {
      inside->end = next;
      if (body[0] != ';' && equals != std::string_view::npos) {
        const std::size_t after = pos + lead + equals + 1;
        const std::size_t skip = text.substr(after, end - after).find_first_not_of(kBlanks);
        const std::size_t begin = skip == std::string_view::npos ? end : after + skip;
        inside->slots.try_emplace(Folded(Trim(body.substr(0, equals))),
                                  SectionChanges::Slot{begin, end, std::nullopt});
      }
    }
    pos = next;
  }
  return sections;
}

}  // namespace

std::string ProfileFileStore::ReadString(const std::string& file, const std::string& section,
                                         const std::string& key, const std::string& def) {
  try {
    const std::string text = files_.ReadFile(file);
    const Location where = Find(text, Trim(section), Trim(key));
    if (!where.key_found) {
      return def;
    }
    return std::string(Trim(
        std::string_view(text).substr(where.value_begin, where.value_end - where.value_begin)));
  } catch (...) {  // reading settings never fails: a file that cannot be read has no keys
    return def;
  }
}

bool ProfileFileStore::WriteString(const std::string& file, const std::string& section,
                                   const std::string& key, const std::string& value) {
  if (!AcceptableNames(section, key, value)) {
    return false;
  }
  try {
    std::string text;
    try {
      text = files_.ReadFile(file);
    } catch (const Failure& failure) {
      if (failure.number() != kFileNotFound) {
        return false;
      }
    }
    const std::string_view s = Trim(section);
    const std::string_view k = Trim(key);
    const std::string eol(LineEnding(text));
    const Location where = Find(text, s, k);
    if (where.key_found) {
      text.replace(where.value_begin, where.value_end - where.value_begin, value);
    } else if (where.section_found) {
      InsertLines(text, where.section_end, eol, fmt::format("{}={}{}", k, value, eol));
    } else {
      InsertLines(text, text.size(), eol, fmt::format("[{}]{}{}={}{}", s, eol, k, value, eol));
    }
    files_.WriteFile(file, text);
    return true;
  } catch (...) {  // the contract is a Boolean: any failure of the storage reads as false
    return false;
  }
}

std::vector<bool> ProfileFileStore::WriteStrings(const std::string& file,
                                                 const std::vector<ProfileEntry>& entries) {
  std::vector<bool> written(entries.size(), false);
  try {
    std::string text;
    try {
      text = files_.ReadFile(file);
    } catch (const Failure& failure) {
      if (failure.number() != kFileNotFound) {
        return written;
      }
    }
    const std::string eol(LineEnding(text));
    auto sections = IndexSections(text);
    std::vector<SectionChanges*> appended;  // new sections in the order first written
    bool any = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ProfileEntry& e = entries[i];
      if (!AcceptableNames(e.section, e.key, e.value)) {
        continue;
      }
      auto& section = sections[Folded(Trim(e.section))];
      if (!section) {
        section = std::make_unique<SectionChanges>();
        section->header = Trim(e.section);
        appended.push_back(section.get());
      }
      const std::string key = Folded(Trim(e.key));
      if (const auto slot = section->slots.find(key); slot != section->slots.end()) {
        slot->second.value = e.value;
      } else if (const auto at = section->added_at.find(key); at != section->added_at.end()) {
        section->added[at->second].second = e.value;
      } else {
        section->added_at.emplace(key, section->added.size());
        section->added.emplace_back(Trim(e.key), e.value);
      }
      written[i] = true;
      any = true;
    }
    if (!any) {
      return written;
    }
    // The edits in text order: a section's new keys go after its last line, every new
    // section after the end.
    struct Edit {
      std::size_t begin, end;
      std::string text;
      bool insert = false;
    };
    std::vector<Edit> edits;
    const auto lines_of = [&](const SectionChanges& section) {
      std::string lines;
      for (const auto& [key, value] : section.added) {
        lines += fmt::format("{}={}{}", key, value, eol);
      }
      return lines;
    };
    for (const auto& [name, section] : sections) {
      if (!section->existing) {
        continue;
      }
      for (const auto& [key, slot] : section->slots) {
        if (slot.value) {
          edits.push_back({slot.begin, slot.end, *slot.value, false});
        }
      }
      if (!section->added.empty()) {
        edits.push_back({section->end, section->end, lines_of(*section), true});
      }
    }
    std::string tail;
    for (const SectionChanges* section : appended) {
      tail += fmt::format("[{}]{}", section->header, eol) + lines_of(*section);
    }
    if (!tail.empty()) {
      edits.push_back({text.size(), text.size(), std::move(tail), true});
    }
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(text.size() + 64 * entries.size());
    std::size_t at = 0;
    bool terminated = text.empty() || text.back() == '\n';
    for (const Edit& edit : edits) {
      out.append(text, at, edit.begin - at);
      if (edit.insert && edit.begin == text.size() && !terminated) {
        // As InsertLines: end an unterminated last line first, a lone CR with LF alone.
        out += text.back() == '\r' ? std::string_view("\n") : std::string_view(eol);
        terminated = true;
      }
      out += edit.text;
      at = edit.end;
    }
    out.append(text, at, std::string::npos);
    files_.WriteFile(file, out);
    return written;
  } catch (...) {  // the contract is per entry: any failure of the storage reads as false
    return std::vector<bool>(entries.size(), false);
  }
}

}  // namespace tpgsim
