#include "embedded_simulator.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <array>
#include <fstream>
#include <system_error>

#include "ncsim/machine.h"
#include "remote/start_sequence.h"
#include "simulator/program_store.h"
#include "tpgsim/automation.h"
#include "tpgsim/host/trace_service.h"
#include "util/text.h"
#include "util/utility2.h"

#ifndef TPGSIM_EXAMPLES_DIR
#define TPGSIM_EXAMPLES_DIR "examples"
#endif

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

// The configuration document of a run without settings: the example installation's, the
// simulation remote.
constexpr std::string_view kRunConfigDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- Written by tpgsim run for a run without a settings file: the simulation is remote
     (the simulator tpgsim run starts), only tools with a cutting time enter the plan. -->
<qtx_cfg>
  <RootNodeLocal>
    <Modules>
      <Toolplan>
        <DozororoDuzeration>
          <TPGSimTools dt:dt="int">1</TPGSimTools>
          <Simulation Remote="1"/>
        </DozororoDuzeration>
      </Toolplan>
    </Modules>
  </RootNodeLocal>
  <PredecessorNode/>
</qtx_cfg>
)";

constexpr std::array<const char*, 4> kStoreFolders = {"MPF.DIR", "SPF.DIR", "CST.DIR", "WKS.DIR"};

std::string Upper(std::string text) {
  for (char& c : text) c = AsciiUpper(c);
  return text;
}

bool Plain(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

void CopyFile(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  if (!error) fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) {
    throw Failure(kPathFileAccessError,
                  fmt::format("cannot copy {}: {}", from.string(), error.message()));
  }
}

// The nearest folder at or above the program file's own (four levels at most) that is laid
// out as a program store.
std::optional<fs::path> StoreAround(const fs::path& file) {
  fs::path up = file.parent_path();
  for (int level = 0; level < 4 && !up.empty(); ++level) {
    std::error_code error;
    for (const char* folder : kStoreFolders) {
      if (fs::is_directory(up / folder, error)) return up;
    }
    if (up == up.parent_path()) break;
    up = up.parent_path();
  }
  return std::nullopt;
}

// The store's own name of a file that lies where a name leads: MPF.DIR\NAME.MPF is NAME,
// WKS.DIR\W.WPD\NAME.MPF is W\NAME.
std::optional<std::string> StoreName(const fs::path& store, const fs::path& file) {
  std::vector<std::string> parts;
  for (const fs::path& part : file.lexically_relative(store)) parts.push_back(part.string());
  if (parts.empty() || !Upper(parts.back()).ends_with(".MPF")) return std::nullopt;
  const std::string stem = parts.back().substr(0, parts.back().size() - 4);
  if (!Plain(stem)) return std::nullopt;
  if (parts.size() == 2 && Upper(parts[0]) == "MPF.DIR") return stem;
  if (parts.size() == 3 && Upper(parts[0]) == "WKS.DIR" && Upper(parts[1]).ends_with(".WPD")) {
    const std::string workpiece = parts[1].substr(0, parts[1].size() - 4);
    if (Plain(workpiece)) return workpiece + "\\" + stem;
  }
  return std::nullopt;
}

// The name a program file's copy takes in the store: its name without its extension, each
// byte that a program name cannot hold as "_" ("plain.nc" is PLAIN, not PLAIN.NC).
std::string CopyName(const fs::path& file) {
  std::string name = file.stem().string();
  for (char& c : name) {
    if (!Plain(std::string(1, c))) c = '_';
  }
  return name.empty() ? "PROGRAM" : name;
}

// The program's file in the store, named as the component names it to the simulator
// (PART1 and \MPF.DIR\PART1.MPF are \MPF.DIR\PART1.MPF, ABC\PART1 is ABC.WPD\PART1.MPF);
// nullopt when the store refuses the path.
std::optional<fs::path> StoreFile(const ProgramStore& store, const std::string& program) {
  class Unheard : public TraceService {
    void WriteError(Long, Long, const std::string&) override {}
    bool IsTraceEnabled(Long) override { return false; }
    void WriteTrace(Long, const std::string&) override {}
  } trace;
  try {
    return store.Resolve(RemoteProgramPath(checkNCName(trace, program)));
  } catch (const Failure&) {
    return std::nullopt;
  }
}

bool HasRecording(const std::optional<fs::path>& file) {
  std::error_code error;
  return file && fs::exists(RecordingOf(*file), error);
}

// Lines of the program's file in the store, for the progress bar: the record numbers
// ("N270") of a recorded run go up in tens, so the last one counts; an interpreted run
// reports file lines, so there the number of lines counts.
// Read in pieces, never a whole line: a program of one endless line holds no memory.
std::optional<long> CountLines(const std::optional<fs::path>& file) {
  if (!file) return std::nullopt;
  const bool recorded = HasRecording(file);
  std::ifstream in(*file, std::ios::binary);
  std::array<char, 65536> piece{};
  long last = 0;
  bool line_start = true;  // the next byte begins a line
  bool digits = false;     // in the digits after a line's leading "N"
  long number = 0;         // those digits' value
  bool any = false;        // the line has a byte (a last line without "\n" counts)
  const auto line_ends = [&] {
    if (!recorded) ++last;
    if (recorded && number > 0) last = number;
    line_start = true;
    digits = false;
    number = 0;
    any = false;
  };
  while (in) {
    in.read(piece.data(), piece.size());
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      const char c = piece[static_cast<std::size_t>(i)];
      if (c == '\n') {
        line_ends();
        continue;
      }
      any = true;
      if (line_start) {
        digits = c == 'N';
        line_start = false;
      } else if (digits && c >= '0' && c <= '9' && number < 100'000'000) {
        number = number * 10 + (c - '0');
      } else {
        digits = false;
      }
    }
  }
  if (any) line_ends();
  return last > 0 ? std::optional<long>(last) : std::nullopt;
}

fs::path ExecutableFolder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : exe.parent_path();
}

}  // namespace

std::vector<fs::path> ExampleFolderCandidates() {
  std::vector<fs::path> candidates;
  if (const fs::path exe = ExecutableFolder(); !exe.empty()) {
    candidates.push_back(exe / "examples");
    candidates.push_back((exe / ".." / "share" / "tpgsim" / "examples").lexically_normal());
  }
  candidates.emplace_back(TPGSIM_EXAMPLES_DIR);
  return candidates;
}

std::optional<fs::path> ExamplesFolder() {
  for (const fs::path& folder : ExampleFolderCandidates()) {
    std::error_code error;
    if (fs::is_directory(folder / "programs", error)) return folder;
  }
  return std::nullopt;
}

fs::path ExampleProgramStore() {
  if (auto examples = ExamplesFolder()) return *examples / "programs";
  std::string places;
  for (const fs::path& folder : ExampleFolderCandidates())
    places += (places.empty() ? "" : ", ") + folder.string();
  throw Failure(kPathNotFound,
                fmt::format("the examples' program store is not found (looked in {}); give a "
                            "program store with --store DIR",
                            places));
}

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::error_code error;
  std::string pattern = (fs::temp_directory_path(error) / (prefix + "-XXXXXX")).string();
  if (error || ::mkdtemp(pattern.data()) == nullptr) {
    throw Failure(kPathFileAccessError, fmt::format("cannot make a temporary folder {}", pattern));
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code error;
  fs::remove_all(path_, error);
}

ScratchStore::ScratchStore(const fs::path& from) : folder_("tpgsim-store") {
  std::error_code error;
  if (!fs::is_directory(from, error)) {
    throw Failure(kPathNotFound,
                  fmt::format("the program store {} is not a folder", from.string()));
  }
  fs::copy(from, path(), fs::copy_options::recursive, error);
  if (error) {
    throw Failure(kPathFileAccessError, fmt::format("cannot copy the program store {}: {}",
                                                    from.string(), error.message()));
  }
}

ScratchStore::ScratchStore() : folder_("tpgsim-store") {
  for (const char* folder : kStoreFolders) {
    std::error_code error;
    fs::create_directory(path() / folder, error);
    if (error) {
      throw Failure(kPathFileAccessError, fmt::format("cannot make the program store {}: {}",
                                                      path().string(), error.message()));
    }
  }
}

bool IsProgramFile(const std::string& text) {
  std::error_code error;
  return text.find('/') != std::string::npos || fs::is_regular_file(text, error);
}

HostSettings EmbeddedRunSettings(const fs::path& folder, bool with_panel) {
  HostSettings settings = DefaultHostSettings(folder);
  const auto examples = ExamplesFolder();
  const fs::path document = settings.drives.at('C').folder / "Config" / "qtx_cfg.xml";
  std::error_code error;
  fs::create_directories(document.parent_path(), error);
  std::ofstream(document, std::ios::binary) << kRunConfigDocument;
  if (error || !fs::is_regular_file(document, error)) {
    throw Failure(kPathFileAccessError,
                  fmt::format("cannot write the configuration document {}", document.string()));
  }
  if (with_panel) {
    const fs::path panel = folder / "panel";
    if (examples && fs::is_directory(*examples / "panel", error)) {
      fs::copy(*examples / "panel", panel, fs::copy_options::recursive, error);
    } else {
      fs::create_directories(panel / "Add_on", error);
    }
    if (error) {
      throw Failure(kPathFileAccessError, fmt::format("cannot make the panel folder {}: {}",
                                                      panel.string(), error.message()));
    }
    UsePanelFolder(settings, panel);
  }
  if (examples && fs::is_directory(*examples / "masterdata", error))
    settings.master_data_folder = *examples / "masterdata";
  return settings;
}

InterpreterSettings Interpreter(const std::string& machine, double feed_override,
                                double rapid_override) {
  InterpreterSettings settings;
  settings.feed_override = feed_override;
  settings.rapid_override = rapid_override;
  if (!machine.empty()) {
    sim::LoadMachine(machine);
    settings.machine = fs::absolute(machine);
  }
  return settings;
}

EmbeddedSimulator::EmbeddedSimulator(const EmbeddedSimulatorOptions& options) {
  if (options.virtual_time) clock_ = std::make_unique<VirtualClock>();
  InterpreterSettings interpreter =
      Interpreter(options.machine, options.feed_override, options.rapid_override);
  if (IsProgramFile(options.program)) {
    std::error_code error;
    if (!fs::is_regular_file(options.program, error)) {
      throw Failure(kFileNotFound, fmt::format("{} is no program file", options.program));
    }
    const fs::path file = fs::absolute(options.program).lexically_normal();
    const std::optional<fs::path> source =
        options.store.empty() ? StoreAround(file)
                              : std::optional<fs::path>(fs::absolute(options.store));
    store_ = source ? std::make_unique<ScratchStore>(*source) : std::make_unique<ScratchStore>();
    if (auto name = source ? StoreName(source->lexically_normal(), file) : std::nullopt) {
      program_ = *name;
    } else {
      // The store copy is made around the file: it is a main program there, with its
      // companions (or none, so that a store's own cannot take their place), and its folder
      // is searched for subprograms.
      program_ = CopyName(file);
      const fs::path copy = store_->path() / "MPF.DIR" / (program_ + ".MPF");
      CopyFile(file, copy);
      const fs::path from = file.parent_path() / file.stem();
      for (const fs::path& companion : ProgramStoreRunner().Companions(copy)) {
        const fs::path beside = from.string() + companion.extension().string();
        if (fs::is_regular_file(beside, error)) {
          CopyFile(beside, companion);
        } else {
          fs::remove(companion, error);
        }
      }
      interpreter.subprogram_folders.push_back(file.parent_path());
    }
  } else {
    store_ = std::make_unique<ScratchStore>(options.store.empty() ? ExampleProgramStore()
                                                                  : fs::path(options.store));
    program_ = options.program;
  }
  file_ = StoreFile(ProgramStore(store_->path()), program_);
  lines_ = CountLines(file_);
  SimulatorSettings settings;
  settings.store = store_->path();
  settings.speed = options.speed > 0 ? options.speed : 1.0;
  settings.clock = clock_.get();
  auto runner = std::make_unique<ProgramStoreRunner>(std::move(interpreter));
  runner_ = runner.get();
  simulator_ = std::make_unique<Simulator>(
      settings, [](const std::string&) {}, std::move(runner));
  simulator_->Start();
}

EmbeddedSimulator::~EmbeddedSimulator() = default;

Endpoint EmbeddedSimulator::endpoint() const { return {"127.0.0.1", simulator_->Port()}; }

bool EmbeddedSimulator::HasRecordedRun() const { return HasRecording(file_); }

void EmbeddedSimulator::WriteProtocols(ProtocolKind kind, const fs::path& folder) {
  runner_->WriteProtocols(kind, folder);
}

}  // namespace tpgsim
