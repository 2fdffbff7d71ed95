#include "host/profile_file_store.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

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

// One line of a settings file as Find and WriteStrings see it: the line without its line
// ending, its body after the leading blanks, where "]" and "=" stand in the body.
struct ProfileLine {
  std::size_t pos = 0;   // where the line begins in the text
  std::size_t end = 0;   // before the line ending
  std::size_t next = 0;  // where the next line begins
  std::size_t lead = 0;  // blanks before the body
  std::string_view body;
  std::size_t close = std::string_view::npos;
  std::size_t equals = std::string_view::npos;

  // A section header: "[" first and a "]" after it.
  bool IsHeader() const {
    return !body.empty() && body[0] == '[' && close != std::string_view::npos;
  }
  std::string_view SectionName() const { return Trim(body.substr(1, close - 1)); }
  // A key line (not a comment) of a section.
  bool IsKey() const { return !body.empty() && body[0] != ';' && equals != std::string_view::npos; }
  std::string_view KeyName() const { return Trim(body.substr(0, equals)); }
  // The value: after "=" and the blanks behind it, up to the line ending.
  std::size_t ValueBegin(std::string_view text) const {
    const std::size_t after = pos + lead + equals + 1;
    const std::size_t skip = text.substr(after, end - after).find_first_not_of(kBlanks);
    return skip == std::string_view::npos ? end : after + skip;
  }
};

// Calls visit(line) for every line in order until it gives false; a line ends at LF, a
// CR before it is not part of it.
template <typename Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
  for (std::size_t pos = 0; pos < text.size();) {
    ProfileLine line;
    const std::size_t lf = text.find('\n', pos);
    line.pos = pos;
    line.next = lf == std::string_view::npos ? text.size() : lf + 1;
    line.end = lf == std::string_view::npos ? text.size() : lf;
    if (line.end > pos && text[line.end - 1] == '\r') --line.end;
    const std::string_view whole = text.substr(pos, line.end - pos);
    line.lead = std::min(whole.find_first_not_of(kBlanks), whole.size());
    line.body = whole.substr(line.lead);
    line.close = line.body.find(']');
    line.equals = line.body.find('=');
    if (!visit(line)) return;
    pos = line.next;
  }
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
  ForEachLine(text, [&](const ProfileLine& line) {
    if (line.IsHeader()) {
      if (inside) return false;  // only the first section of a name counts
      inside = SameName(line.SectionName(), section);
      if (inside) {
        where.section_found = true;
        where.section_end = line.next;
      }
    } else if (inside && !line.body.empty()) {
      where.section_end = line.next;
      if (line.IsKey() && SameName(line.KeyName(), key)) {
        where.key_found = true;
        where.value_begin = line.ValueBegin(text);
        where.value_end = line.end;
        return false;
      }
    }
    return true;
  });
  return where;
}

bool HasStructure(std::string_view text) {
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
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

std::uint64_t FoldedHash(std::uint64_t hash, std::string_view name) {
  for (const char c : name) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    hash = (hash ^ static_cast<unsigned char>(lower)) * 0x100000001b3u;
  }
  return hash;
}

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The changes of one WriteStrings call, indexed by the entries' names (not by the file's,
// which may hold many more): a few words per distinct key.
class Changes {
 public:
  struct Section {
    std::string_view header;                   // the name as first written, trimmed
    bool existing = false;                     // its first header was seen in the file
    std::uint32_t head = kNone, tail = kNone;  // its keys in the order first written
  };
  struct Key {
    ProfileEntryList::Place first = 0;  // the entry that wrote it first: its name
    ProfileEntryList::Place last = 0;   // the one that wrote it last: its value
    std::uint32_t section = 0;
    std::uint32_t next = kNone;  // the section's next key
    std::uint64_t hash = 0;      // of section and name, so that a probe rarely reads the name
  };

  // The table has room for every entry from the start: it never grows, and a probe finds
  // a free slot within a few.
  explicit Changes(const ProfileEntryList& entries) : entries_(entries) {
    std::size_t size = 16;
    while (size < 2 * entries.size()) size *= 2;
    table_.assign(size, kNone);
    keys.reserve(entries.size());
    found.reserve(entries.size());
  }

  void Add(ProfileEntryList::Place place, const ProfileEntry& e) {
    const std::string_view section_name = Trim(e.section);
    const std::string_view key_name = Trim(e.key);
    // Entries come in runs of one section: the name is looked up once per run.
    if (last_section_ == kNone || section_name != sections[last_section_].header) {
      auto [at, fresh] = section_ids_.try_emplace(Folded(section_name),
                                                  static_cast<std::uint32_t>(sections.size()));
      if (fresh) sections.push_back({section_name});
      last_section_ = at->second;
    }
    const std::uint32_t section = last_section_;
    const std::uint64_t hash = Hash(section, key_name);
    std::uint32_t& slot = Slot(section, key_name, hash);
    if (slot != kNone) {
      keys[slot].last = place;
      return;
    }
    slot = static_cast<std::uint32_t>(keys.size());
    keys.push_back({place, place, section, kNone, hash});
    found.push_back(false);
    Section& s = sections[section];
    if (s.tail == kNone) {
      s.head = slot;
    } else {
      keys[s.tail].next = slot;
    }
    s.tail = slot;
  }
  // The section of a folded name, or kNone.
  std::uint32_t SectionOf(std::string_view name) const {
    const auto at = section_ids_.find(Folded(name));
    return at == section_ids_.end() ? kNone : at->second;
  }
  std::uint32_t KeyOf(std::uint32_t section, std::string_view key) {
    return Slot(section, key, Hash(section, key));
  }
  std::string_view KeyName(const Key& key) const { return Trim(entries_.At(key.first).key); }
  std::string_view Value(const Key& key) const { return entries_.At(key.last).value; }

  std::vector<Section> sections;
  std::vector<Key> keys;
  std::vector<bool> found;  // per key: replaced in the file

 private:
  static std::uint64_t Hash(std::uint32_t section, std::string_view key) {
    return FoldedHash(0xcbf29ce484222325u ^ (std::uint64_t{section} * 0x9e3779b97f4a7c15u), key);
  }
  // The table's slot for the key: its index, or kNone where it would go.
  std::uint32_t& Slot(std::uint32_t section, std::string_view key, std::uint64_t hash) {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      std::uint32_t& slot = table_[i];
      if (slot == kNone) return slot;
      const Key& k = keys[slot];
      if (k.hash == hash && k.section == section && SameName(KeyName(k), key)) return slot;
    }
  }

  const ProfileEntryList& entries_;
  std::unordered_map<std::string, std::uint32_t> section_ids_;  // by folded name
  std::vector<std::uint32_t> table_;    // open addressing: key indices, kNone for free
  std::uint32_t last_section_ = kNone;  // the section of the entry before
};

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
                                                 const ProfileEntryList& entries) {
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
    Changes changes(entries);
    {
      std::size_t i = 0;
      for (ProfileEntryList::Place place = entries.Begin(); i < entries.size(); ++i) {
        const ProfileEntryList::Place at = place;
        const ProfileEntry e = entries.Next(place);
        if (!AcceptableNames(e.section, e.key, e.value)) {
          continue;
        }
        changes.Add(at, e);
        written[i] = true;
      }
    }
    if (changes.keys.empty()) {
      return written;
    }
    // One pass over the file in text order, written as it goes: a replaced value in its
    // place, a section's new keys after its last non-blank line, new sections at the end.
    const std::string eol(LineEnding(text));
    const std::string_view all(text);
    std::unique_ptr<FileWriter> out = files_.OpenWrite(file);
    std::size_t copied = 0;
    bool terminated = text.empty() || text.back() == '\n';
    const auto copy_to = [&](std::size_t at) {
      out->Write(all.substr(copied, at - copied));
      copied = at;
    };
    // Before lines inserted at the end: an unterminated last line ended first, a lone CR
    // with LF alone (the reader already counts that CR as the line's end).
    const auto end_last_line = [&](std::size_t at) {
      if (at == text.size() && !terminated) {
        out->Write(text.back() == '\r' ? std::string_view("\n") : std::string_view(eol));
        terminated = true;
      }
    };
    const auto write_key = [&](const Changes::Key& key) {
      out->Write(changes.KeyName(key));
      out->Write("=");
      out->Write(changes.Value(key));
      out->Write(eol);
    };
    // Inserts the section's keys that the file did not have, at `at`.
    const auto insert_new_keys = [&](const Changes::Section& section, std::size_t at) {
      bool first = true;
      for (std::uint32_t k = section.head; k != kNone; k = changes.keys[k].next) {
        if (changes.found[k]) continue;
        if (first) {
          copy_to(at);
          end_last_line(at);
          first = false;
        }
        write_key(changes.keys[k]);
      }
    };
    std::uint32_t inside = kNone;  // the first section of a name with changes, while in it
    std::size_t section_end = 0;
    ForEachLine(all, [&](const ProfileLine& line) {
      if (line.IsHeader()) {
        if (inside != kNone) insert_new_keys(changes.sections[inside], section_end);
        inside = changes.SectionOf(line.SectionName());
        if (inside != kNone) {
          if (changes.sections[inside].existing) {
            inside = kNone;  // only the first section of a name counts
          } else {
            changes.sections[inside].existing = true;
            section_end = line.next;
          }
        }
      } else if (inside != kNone && !line.body.empty()) {
        section_end = line.next;
        if (line.IsKey()) {
          const std::uint32_t k = changes.KeyOf(inside, line.KeyName());
          if (k != kNone && !changes.found[k]) {
            changes.found[k] = true;
            copy_to(line.ValueBegin(all));
            out->Write(changes.Value(changes.keys[k]));
            copied = line.end;
          }
        }
      }
      return true;
    });
    if (inside != kNone) insert_new_keys(changes.sections[inside], section_end);
    copy_to(text.size());
    for (const Changes::Section& section : changes.sections) {
      if (section.existing) continue;
      end_last_line(text.size());
      out->Write("[");
      out->Write(section.header);
      out->Write("]");
      out->Write(eol);
      for (std::uint32_t k = section.head; k != kNone; k = changes.keys[k].next) {
        write_key(changes.keys[k]);
      }
    }
    out->Close();
    return written;
  } catch (...) {  // the contract is per entry: any failure of the storage reads as false
    return std::vector<bool>(entries.size(), false);
  }
}

}  // namespace tpgsim
