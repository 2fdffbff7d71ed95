#include "host/nc/virtual_nc.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "util/text.h"

namespace tpgsim {
namespace {

Failure Refusal(const std::string& what) { return {kAutomationError, "NC link: " + what}; }
Failure NotUnderstood(const std::string& command) {
  return Refusal("command " + command + " not understood");
}

std::string Trim(std::string_view text) { return std::string(::tpgsim::Trim(text, kSpacesTabs)); }

bool StartsWith(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && text.substr(0, head.size()) == head;
}
bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool Same(std::string_view a, std::string_view b) { return FoldCase(a) == FoldCase(b); }

// The first word of a command: up to the first "(" or blank.
std::string CommandName(std::string_view command) {
  const std::string trimmed = Trim(command);
  return trimmed.substr(0, std::min(trimmed.find_first_of("( \t"), trimmed.size()));
}

std::vector<std::string> SplitTrimmed(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t pos = 0;;) {
    const auto next = text.find(separator, pos);
    parts.push_back(Trim(text.substr(pos, next == std::string_view::npos ? next : next - pos)));
    if (next == std::string_view::npos) return parts;
    pos = next + 1;
  }
}

class StoredFile final : public NcFileSource {
 public:
  explicit StoredFile(std::shared_ptr<const std::string> content) : content_(std::move(content)) {}
  std::size_t Size() const override { return content_->size(); }
  std::string Read(std::size_t bytes) override {
    const std::size_t length = std::min(bytes, content_->size() - pos_);
    std::string piece = content_->substr(pos_, length);
    pos_ += length;
    return piece;
  }

 private:
  std::shared_ptr<const std::string> content_;  // shared, so a later AddFile changes nothing
  std::size_t pos_ = 0;
};

}  // namespace

VirtualNc::VirtualNc(FileSystem& operator_pc, const VirtualNcSetup& setup)
    : operator_pc_(operator_pc), fail_ops_(setup.fail_ops), pipe_cut_(setup.pipe_cut) {
  SetPipeChunk(setup.pipe_chunk);
  for (const auto& [path, content] : setup.files) AddFile(path, content);
  for (const auto& [item, value] : setup.variables) SetVariable(item, value);
  for (const auto& [item, values] : setup.states) SetStates(item, values);
  for (const auto& text : setup.refuse) Refuse(text);
}

void VirtualNc::AddFile(const std::string& nc_path, std::string content) {
  files_[FoldCase(nc_path)] = std::make_shared<const std::string>(std::move(content));
}
void VirtualNc::SetVariable(const std::string& item, std::string value) {
  variables_[FoldCase(item)] = std::move(value);
}
void VirtualNc::SetStates(const std::string& item, std::vector<std::string> values) {
  if (values.empty()) {
    states_.erase(FoldCase(item));
  } else {
    states_[FoldCase(item)] = Sequence{std::move(values), 0};
  }
}
void VirtualNc::Refuse(const std::string& text) { refuse_.insert(FoldCase(text)); }
void VirtualNc::SetPipeChunk(std::size_t bytes) {
  if (bytes == 0) throw Failure(kInvalidArgument, "NC link: a pipe piece needs at least 1 byte");
  pipe_chunk_ = bytes;
}
void VirtualNc::SetPipeCut(std::optional<std::size_t> bytes) { pipe_cut_ = bytes; }
void VirtualNc::FailOperation(Long code) { fail_ops_.insert(code); }

std::optional<std::string> VirtualNc::Variable(const std::string& item) const {
  const auto it = variables_.find(FoldCase(item));
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

void VirtualNc::CheckOperation(Long code) const {
  if (fail_ops_.count(code)) throw Refusal("operation " + std::to_string(code) + " failed");
}

bool VirtualNc::IsRefused(const std::string& text) const {
  return refuse_.count(FoldCase(text)) > 0;
}

void VirtualNc::CheckItem(const std::string& item) const {
  if (IsRefused(item)) throw Refusal("item " + item + " refused");
}

void VirtualNc::CheckVariableTopic(const std::string& topic) const {
  if (!Same(topic, kNcVariableTopic) && !Same(topic, kDataServerTopic)) {
    throw Refusal("topic " + topic + " unknown");
  }
}

std::optional<std::string> VirtualNc::Read(const std::string& item) {
  const std::string key = FoldCase(item);
  if (auto it = states_.find(key); it != states_.end()) {
    Sequence& s = it->second;
    const std::string& value = s.values[std::min(s.next, s.values.size() - 1)];
    if (s.next < s.values.size()) ++s.next;
    return value;
  }
  return Variable(item);
}

std::string VirtualNc::Request(const std::string& topic, const std::string& item) {
  if (Same(topic, kRealPathTopic)) return RealPath(item);
  CheckVariableTopic(topic);
  CheckItem(item);
  if (Same(topic, kNcVariableTopic) && Same(item, kPipeItem)) return ReadPipe();
  if (auto value = Read(item)) return *value;
  throw Refusal("item " + item + " unknown");
}

void VirtualNc::StartLink(const std::string& topic, const std::string& item) {
  CheckVariableTopic(topic);
  CheckItem(item);
  if (item.empty()) throw Refusal("a state link needs an item");
}

std::string VirtualNc::Follow(const std::string& item) {
  if (Same(item, kPipeItem)) return {};
  return Read(item).value_or(std::string());
}

void VirtualNc::Poke(const std::string& topic, const std::string& item, const std::string& value) {
  CheckVariableTopic(topic);
  CheckItem(item);
  if (item.empty() || Same(item, kPipeItem)) throw Refusal("item " + item + " cannot be written");
  Poked(item, value);
  SetVariable(item, value);
}

void VirtualNc::Execute(const std::string& topic, const std::string& command) {
  const bool nc = Same(topic, kNcVariableTopic);
  if (!nc && !Same(topic, kDataServerTopic)) throw Refusal("topic " + topic + " unknown");
  if (IsRefused(command) || IsRefused(CommandName(command))) {
    throw Refusal("command " + command + " refused");
  }
  if (nc) {
    NcCommand(command);
  } else {
    ServerCommand(command);
  }
}

std::unique_ptr<NcFileSource> VirtualNc::OpenNcFile(const std::string& nc_path) {
  const auto it = files_.find(FoldCase(nc_path));
  if (it == files_.end()) return nullptr;
  return std::make_unique<StoredFile>(it->second);
}

std::optional<std::string> VirtualNc::NcFile(const std::string& nc_path) {
  const std::unique_ptr<NcFileSource> source = OpenNcFile(nc_path);
  if (!source) return std::nullopt;
  std::string content;
  for (std::string piece; !(piece = source->Read(std::size_t{1} << 20)).empty();) content += piece;
  return content;
}

void VirtualNc::Poked(const std::string&, const std::string&) {}

std::string VirtualNc::ReadPipe() {
  if (!pipe_ || pipe_pos_ >= pipe_end_) {
    pipe_.reset();  // the file is closed once the pipe has ended
    return {};
  }
  std::string piece = pipe_->Read(std::min(pipe_chunk_, pipe_end_ - pipe_pos_));
  // A file that shrank while it was copied ends the pipe where its bytes end, and the
  // copy did not complete.
  if (piece.empty()) {
    pipe_end_ = pipe_pos_;
    SetVariable(pipe_state_, kStatePipeCut);
  }
  pipe_pos_ += piece.size();
  return piece;
}

// "PATH -m" (operator PC) or "PATH -n" (NC): answers "PATH OK" when PATH exists there.
std::string VirtualNc::RealPath(const std::string& item) {
  CheckItem(item);
  const bool on_pc = EndsWith(item, " -m");
  if (!on_pc && !EndsWith(item, " -n")) throw Refusal("item " + item + " not understood");
  const std::string path = item.substr(0, item.size() - 3);
  if (on_pc ? !OnOperatorPc(path) : !OpenNcFile(path)) {
    throw Refusal(path + (on_pc ? " not found on the operator PC" : " not found on the NC"));
  }
  return path + " OK";
}

// NAME(part,part,...) with blanks around every part.
void VirtualNc::NcCommand(const std::string& command) {
  const std::string trimmed = Trim(command);
  const auto open = trimmed.find('(');
  if (open == std::string::npos || trimmed.back() != ')') throw NotUnderstood(command);
  const std::string name = Trim(std::string_view(trimmed).substr(0, open));
  const auto parts =
      SplitTrimmed(std::string_view(trimmed).substr(open + 1, trimmed.size() - open - 2), ',');
  const auto filled = [&](std::size_t n) {
    return std::all_of(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(n),
                       [](const std::string& p) { return !p.empty(); });
  };
  if (Same(name, "COPY_FROM_NC") && parts.size() == 3 && filled(3)) {
    CopyFromNc(parts[0], parts[1], parts[2]);
  } else if (Same(name, "MAP_ACC_NC") && parts.size() == 7 && filled(3)) {
    SetVariable(parts[2], kStateDone);
  } else {
    throw NotUnderstood(command);
  }
}

void VirtualNc::CopyFromNc(const std::string& dest, const std::string& nc_path,
                           const std::string& state_variable) {
  if (Same(dest, kPipeItem)) {
    pipe_ = OpenNcFile(nc_path);
    pipe_pos_ = 0;
    pipe_state_ = state_variable;
    pipe_end_ = pipe_ ? std::min(pipe_->Size(), pipe_cut_.value_or(pipe_->Size())) : 0;
    std::string state = pipe_ ? kStateDone : kStateNoFile;
    if (pipe_ && pipe_end_ < pipe_->Size()) state = kStatePipeCut;
    SetVariable(state_variable, state);
    return;
  }
  const std::optional<std::string> content = NcFile(nc_path);
  std::string state = content ? kStateDone : kStateNoFile;
  if (content) {
    try {
      operator_pc_.WriteFile(dest, *content);
    } catch (const Failure&) {
      state = kStateNoWrite;
    }
  }
  SetVariable(state_variable, state);
}

void VirtualNc::ServerCommand(const std::string& command) {
  if (StartsWith(command, "create ")) {
    CreateFile(command);
    return;
  }
  const bool on_pc = EndsWith(command, " -m");
  if (!StartsWith(command, "exist ") || command.size() < 9 ||
      (!on_pc && !EndsWith(command, " -n"))) {
    throw NotUnderstood(command);
  }
  const std::string path = command.substr(6, command.size() - 9);
  if (on_pc ? !OnOperatorPc(path) : !OpenNcFile(path)) {
    throw Refusal(path + (on_pc ? " not found on the operator PC" : " not found on the NC"));
  }
}

// "create VAR FOLDER NAME EXT * -m": FOLDER ends with a backslash, EXT is the last word.
void VirtualNc::CreateFile(const std::string& command) {
  constexpr std::string_view kHead = "create ", kTail = " * -m";
  if (command.size() < kHead.size() + kTail.size() || !EndsWith(command, kTail)) {
    throw NotUnderstood(command);
  }
  const std::string body =
      command.substr(kHead.size(), command.size() - kHead.size() - kTail.size());
  const auto var_end = body.find(' ');
  const auto ext_at = body.rfind(' ');
  const auto folder_end = ext_at == std::string::npos ? ext_at : body.rfind("\\ ", ext_at);
  if (var_end == 0 || var_end == std::string::npos || folder_end == std::string::npos ||
      folder_end <= var_end || folder_end + 2 > ext_at) {
    throw NotUnderstood(command);
  }
  const std::string folder = body.substr(var_end + 1, folder_end - var_end);
  const std::string name = body.substr(folder_end + 2, ext_at - folder_end - 2);
  std::string state = kStateDone;
  try {
    operator_pc_.WriteFile(folder + name + "." + body.substr(ext_at + 1), "");
  } catch (const Failure& f) {
    const bool missing = f.number() == kPathNotFound || f.number() == kFileNotFound;
    state = missing ? kStateNoFile : kStateNoWrite;
  }
  SetVariable(body.substr(0, var_end), "#" + state + "#");
}

bool VirtualNc::OnOperatorPc(const std::string& path) {
  try {
    return operator_pc_.FileExists(path) || operator_pc_.FolderExists(path);
  } catch (const Failure&) {
    return false;
  }
}

}  // namespace tpgsim
