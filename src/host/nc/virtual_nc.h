// The NC world behind the NC link of one host: NC files, variables, state variables,
// the pipe and the operator PC's data server. Every link object of the host talks to
// the same VirtualNc; both the scripted and the real host use it. Loop thread only.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tpgsim/automation.h"
#include "tpgsim/host/file_system.h"

namespace tpgsim {

inline constexpr const char* kNcVariableTopic = "ncdde|machineswitch";
inline constexpr const char* kDataServerTopic = "dhserver|result";
inline constexpr const char* kRealPathTopic = "dhserver|Get_Realpath";
inline constexpr const char* kPipeItem = "@TOOLSIMPIPE";

// State texts the NC sets for a command's state variable.
inline constexpr const char* kStateDone = "100";
inline constexpr const char* kStateNoFile = "105";   // the NC file or folder is missing
inline constexpr const char* kStateNoWrite = "106";  // the operator PC refused the write
inline constexpr const char* kStatePipeCut =
    "50";  // a pipe copy that pipe_cut ends early never finishes

// The world before the first link object: the fields of a script's "nc" key.
struct VirtualNcSetup {
  std::map<std::string, std::string> files;                // NC path -> content
  std::map<std::string, std::string> variables;            // item -> value text
  std::map<std::string, std::vector<std::string>> states;  // item -> successive values
  std::set<std::string> refuse;                            // items, whole commands or command names
  std::size_t pipe_chunk = 64;
  std::optional<std::size_t> pipe_cut;
  std::set<Long> fail_ops;  // operation codes that fail on every link
};

// An NC file's bytes, handed out piece by piece so that a copy never holds the whole file.
class NcFileSource {
 public:
  virtual ~NcFileSource() = default;
  // The file's length when it was opened.
  virtual std::size_t Size() const = 0;
  // Up to `bytes` bytes from where the last read ended; empty at the end. Raises Failure
  // 75 when the storage fails.
  virtual std::string Read(std::size_t bytes) = 0;
};

// Every refusal raises Failure 440 "NC link: ..." naming what was refused. Topics, items,
// NC paths and refusals match without regard to ASCII letter case.
class VirtualNc {
 public:
  // operator_pc must outlive the NC. Raises Failure 5 for a pipe_chunk of 0.
  explicit VirtualNc(FileSystem& operator_pc, const VirtualNcSetup& setup = {});
  virtual ~VirtualNc() = default;
  VirtualNc(const VirtualNc&) = delete;
  VirtualNc& operator=(const VirtualNc&) = delete;

  void AddFile(const std::string& nc_path, std::string content);
  void SetVariable(const std::string& item, std::string value);
  // Reads of item answer these in turn, the last one repeating; empty removes them.
  void SetStates(const std::string& item, std::vector<std::string> values);
  void Refuse(const std::string& item_command_or_name);
  // Raises Failure 5 for 0.
  void SetPipeChunk(std::size_t bytes);
  // The pipe ends after this many bytes of a file; nullopt: at the file's end.
  void SetPipeCut(std::optional<std::size_t> bytes);
  void FailOperation(Long code);

  // A variable's value as it stands; state sequences are not consulted.
  std::optional<std::string> Variable(const std::string& item) const;

  // What the link objects carry.
  void CheckOperation(Long code) const;
  std::string Request(const std::string& topic, const std::string& item);
  void StartLink(const std::string& topic, const std::string& item);
  // The value a running state link shows: "" while the item has none. Raises nothing.
  std::string Follow(const std::string& item);
  void Poke(const std::string& topic, const std::string& item, const std::string& value);
  void Execute(const std::string& topic, const std::string& command);

 protected:
  // An NC file opened for reading, or null when there is none.
  virtual std::unique_ptr<NcFileSource> OpenNcFile(const std::string& nc_path);
  // Called before a poked value is taken; raising Failure refuses the poke.
  virtual void Poked(const std::string& item, const std::string& value);

 private:
  struct Sequence {
    std::vector<std::string> values;
    std::size_t next = 0;
  };

  bool IsRefused(const std::string& text) const;
  void CheckItem(const std::string& item) const;
  void CheckVariableTopic(const std::string& topic) const;
  // The next value of a state sequence or the variable's value; nullopt for neither.
  std::optional<std::string> Read(const std::string& item);
  std::string ReadPipe();
  std::string RealPath(const std::string& item);
  void NcCommand(const std::string& command);
  void CopyFromNc(const std::string& dest, const std::string& nc_path,
                  const std::string& state_variable);
  void ServerCommand(const std::string& command);
  void CreateFile(const std::string& command);
  bool OnOperatorPc(const std::string& path);

  FileSystem& operator_pc_;
  // The whole content of an NC file, for the copies that are not read through the pipe.
  std::optional<std::string> NcFile(const std::string& nc_path);

  std::map<std::string, std::shared_ptr<const std::string>> files_;  // by folded NC path
  std::map<std::string, std::string> variables_;                     // by folded item
  std::map<std::string, Sequence> states_;                           // by folded item
  std::set<std::string> refuse_;                                     // folded
  std::set<Long> fail_ops_;
  std::size_t pipe_chunk_ = 64;
  std::optional<std::size_t> pipe_cut_;
  std::unique_ptr<NcFileSource> pipe_;  // the file in the pipe, while there is one
  std::size_t pipe_end_ = 0;            // where the pipe ends: the file's end or the cut
  std::size_t pipe_pos_ = 0;
  std::string pipe_state_;  // the state variable of the copy into the pipe
};

}  // namespace tpgsim
