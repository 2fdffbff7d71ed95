#include "update_command.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "alignment/alignments.h"
#include "host/console_text.h"
#include "host/nc/virtual_nc_link.h"
#include "host_options.h"
#include "ncaccess/dh_tool.h"
#include "tpgsim/trace_sources.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

// Passes every call on and tells `written` of every key written or refused, then calls
// `after` once per call.
class WatchingProfiles : public ProfileFiles {
 public:
  using Written = std::function<void(std::string_view section, std::string_view key,
                                     std::string_view value, bool ok)>;
  // The listing's text for all entries of one write, as if each were recorded; composed
  // beside the write. Then, after it, the entries, which were written and that text.
  using ComposeAll = std::function<std::string(const ProfileEntryList& entries)>;
  using WrittenAll = std::function<void(const ProfileEntryList& entries,
                                        const std::vector<bool>& ok, std::string composed)>;
  WatchingProfiles(ProfileFiles& inner, Written written, ComposeAll compose_all,
                   WrittenAll written_all, std::function<void()> after)
      : inner_(inner),
        written_(std::move(written)),
        compose_all_(std::move(compose_all)),
        written_all_(std::move(written_all)),
        after_(std::move(after)) {}
  std::string ReadString(const std::string& file, const std::string& section,
                         const std::string& key, const std::string& def) override {
    return inner_.ReadString(file, section, key, def);
  }
  bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                   const std::string& value) override {
    const bool ok = inner_.WriteString(file, section, key, value);
    written_(section, key, value, ok);
    after_();
    return ok;
  }
  std::vector<bool> WriteStrings(const std::string& file,
                                 const ProfileEntryList& entries) override {
    // Both only read the entries; the future waits for its thread also when the write
    // raises. Without a thread to be had it composes when asked.
    std::future<std::string> composed =
        std::async(std::launch::async | std::launch::deferred, compose_all_, std::cref(entries));
    std::vector<bool> ok = inner_.WriteStrings(file, entries);
    written_all_(entries, ok, composed.get());
    after_();
    return ok;
  }

 private:
  ProfileFiles& inner_;
  Written written_;
  ComposeAll compose_all_;
  WrittenAll written_all_;
  std::function<void()> after_;
};

// Passes every call on and keeps the alignment's last failure line. Before a line that
// reaches standard error (every error line, the trace lines when they are shown), calls
// `before_shown`, so that standard output is written up to that point.
class WatchingTrace : public TraceService {
 public:
  WatchingTrace(TraceService& inner, bool shows_trace, std::function<void()> before_shown)
      : inner_(inner), shows_trace_(shows_trace), before_shown_(std::move(before_shown)) {}
  void WriteError(Long source, Long code, const std::string& text) override {
    if (source == kSourceAlignment && (code == 18 || code == 19)) failure = text;
    before_shown_();
    inner_.WriteError(source, code, text);
  }
  bool IsTraceEnabled(Long source) override { return inner_.IsTraceEnabled(source); }
  bool KeepsTrace(Long source) override { return inner_.KeepsTrace(source); }
  void WriteTrace(Long source, const std::string& text) override {
    if (shows_trace_) before_shown_();
    inner_.WriteTrace(source, text);
  }
  std::string failure;

 private:
  TraceService& inner_;
  bool shows_trace_;
  std::function<void()> before_shown_;
};

// NC bytes as one line that cannot steer a terminal: line ends as \n and \r, a backslash
// doubled (so that an escape in the data is told from ours), every other byte that could
// steer a terminal as \xNN.
std::string Shown(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\\') {
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return VisibleText(escaped);
}

// Shown(text) appended to `to`; printable ASCII without a backslash, which it leaves as
// it is, is copied without a look at each byte's kind.
bool IsPlain(std::string_view text) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // 16 bytes at a time: a signed compare takes the bytes from 0x80 up as below 0x20.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i bad =
        _mm_or_si128(_mm_cmplt_epi8(bytes, space),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, del), _mm_cmpeq_epi8(bytes, backslash)));
    if (_mm_movemask_epi8(bad) != 0) return false;
  }
#endif
  bool plain = true;
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    plain &= byte >= 0x20 && byte < 0x7F && byte != '\\';
  }
  return plain;
}

void AppendShown(std::string& to, std::string_view text) {
  if (IsPlain(text)) {
    to.append(text);
  } else {
    to += Shown(text);
  }
}

std::string_view WithoutLineFeed(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

void AppendNumber(std::string& to, std::size_t number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  to.append(digits, end);
}

// What the command prints on standard output. The copy notes its lines in a journal (a
// text as it stands, a changed line with its number, the notes of lines rewritten beside
// the copy, the place of a text handed on as it is), in one string that keeps its room; a thread of
// its own turns each piece of the journal into the listing's text and writes it, while the copy
// goes on with the next piece, so that neither the escaping and formatting of 219 000 changed lines
// nor the kernel's copy of 21 MB of listing is the copy's own time. The thread takes signals like
// the main thread does (a stop signal that comes during a write is noted, and the copy's next stop
// test sees it once Wait is through); `out` is touched only by it until Wait returns.
class Listing {
 public:
  explicit Listing(std::ostream& out) : out_(out) {}
  ~Listing() {
    if (!thread_.joinable()) return;
    {
      const std::scoped_lock lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  void Text(std::string_view text) {
    journal_ += kText;
    Put(journal_, text);
  }
  // "line N: received" and under it "-> written", the arrow ending below the colon.
  void Changed(std::size_t line, std::string_view received, std::string_view written) {
    journal_ += kChanged;
    Note(journal_, line, received, written);
  }
  // A changed line's note as Changed keeps it, composed beside the copy
  // (LineObserver::note): `line` counts from the start of its part.
  static void Note(std::string& into, std::size_t line, std::string_view received,
                   std::string_view written) {
    PutNumber(into, line);
    Put(into, received);
    Put(into, written);
  }
  // The notes of `count` changed lines whose part follows the copy's first `before`.
  void Noted(std::string_view notes, std::size_t count, std::size_t before) {
    journal_ += kNoted;
    PutNumber(journal_, before);
    PutNumber(journal_, count);
    Put(journal_, notes);
  }
  // "tool KEY in [SECTION]: recorded as VALUE" or that it is not.
  void Tool(std::string_view section, std::string_view key, std::string_view value, bool ok) {
    std::string text;
    ComposeTool(text, section, key, value, ok);
    Text(text);
  }
  // The lines of every entry of one write, in order, `ok` telling which were recorded;
  // `composed` is the text of them all recorded (ComposeTools without `ok`).
  void Tools(const ProfileEntryList& entries, const std::vector<bool>& ok, std::string composed) {
    if (ok.size() < entries.size() || std::find(ok.begin(), ok.end(), false) != ok.end()) {
      composed.clear();
      ComposeTools(composed, entries, &ok);
    }
    // Handed on as it is: a second copy in the journal and a third in the listing's text
    // would be 4 MB for 40 000 tools.
    if (!owned_.empty()) Flush();
    owned_ = std::move(composed);
    journal_ += kOwned;
  }
  // "tool KEY in [SECTION]: recorded as VALUE" or that it is not, for every entry; all
  // recorded without `ok`.
  static void ComposeTools(std::string& text, const ProfileEntryList& entries,
                           const std::vector<bool>* ok) {
    std::size_t size = text.size();
    entries.ForEach([&](const ProfileEntry& e) {
      size += e.section.size() + e.key.size() + e.value.size() + 26;
    });
    text.reserve(size);
    std::size_t i = 0;
    entries.ForEach([&](const ProfileEntry& e) {
      ComposeTool(text, e.section, e.key, e.value, ok == nullptr || (i < ok->size() && (*ok)[i]));
      ++i;
    });
  }
  // Waits for the piece before, then starts composing and writing what was noted.
  void Flush() {
    if (journal_.empty()) return;
    if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [this] { return !asked_; });
      TakeFailure();
      std::swap(journal_, sending_);
      std::swap(owned_, sending_owned_);
      asked_ = true;
    }
    changed_.notify_all();
    journal_.clear();
    owned_.clear();
  }
  // Everything noted so far written: before a line on standard error, before the file
  // is put in place, at the end.
  void Wait() {
    Flush();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !asked_; });
    TakeFailure();
  }

 private:
  static constexpr char kText = 'T';
  static constexpr char kChanged = 'C';
  static constexpr char kNoted = 'B';
  static constexpr char kOwned = 'O';  // the piece's owned text goes out here

  static void PutNumber(std::string& to, std::size_t number) {
    char bytes[sizeof number];
    std::memcpy(bytes, &number, sizeof number);
    to.append(bytes, sizeof number);
  }
  static void Put(std::string& to, std::string_view text) {
    PutNumber(to, text.size());
    to.append(text);
  }

  // Reads the journal's entries back in the order they were noted.
  class Reader {
   public:
    explicit Reader(std::string_view journal) : rest_(journal) {}
    bool More() const { return !rest_.empty(); }
    char Kind() {
      const char kind = rest_[0];
      rest_.remove_prefix(1);
      return kind;
    }
    std::size_t Number() {
      std::size_t number = 0;
      std::memcpy(&number, rest_.data(), sizeof number);
      rest_.remove_prefix(sizeof number);
      return number;
    }
    std::string_view Text() {
      const std::size_t size = Number();
      const std::string_view text = rest_.substr(0, size);
      rest_.remove_prefix(size);
      return text;
    }

   private:
    std::string_view rest_;
  };

  static void ComposeChanged(std::string& text, std::size_t line, std::string_view received,
                             std::string_view written) {
    const std::size_t start = text.size();
    text += "line ";
    AppendNumber(text, line);
    text += ':';
    const std::size_t label = text.size() - start;
    text += ' ';
    AppendShown(text, WithoutLineFeed(received));
    text += '\n';
    text.append(label > 2 ? label - 2 : 0, ' ');
    text += "-> ";
    if (written.empty()) {
      text += "(empty line)";
    } else {
      AppendShown(text, WithoutLineFeed(written));
    }
    text += '\n';
  }

  // A note as Note put it, its line number moved on by `offset`.
  static void ComposeNote(std::string& text, Reader& note, std::size_t offset) {
    const std::size_t line = offset + note.Number();
    const std::string_view received = note.Text();
    const std::string_view written = note.Text();
    ComposeChanged(text, line, received, written);
  }
  static void ComposeTool(std::string& text, std::string_view section, std::string_view key,
                          std::string_view value, bool ok) {
    text += "tool ";
    AppendShown(text, key);
    text += " in [";
    AppendShown(text, section);
    text += "]: ";
    if (ok) {
      text += "recorded as ";
      text += value;
    } else {
      text += "not recorded (the settings file refuses this name)";
    }
    text += '\n';
  }
  // Composes the journal's text into `text`, calling owned() where the owned text goes.
  template <typename Owned>
  static void Compose(std::string_view journal, std::string& text, Owned&& owned) {
    text.clear();
    for (Reader entry(journal); entry.More();) {
      const char kind = entry.Kind();
      switch (kind) {
        case kText:
          text += entry.Text();
          break;
        case kOwned:
          owned();
          break;
        case kChanged:
          ComposeNote(text, entry, 0);
          break;
        case kNoted: {
          // The notes count their lines from 0 in their part.
          const std::size_t before = entry.Number();
          const std::size_t count = entry.Number();
          Reader notes(entry.Text());
          for (std::size_t i = 0; i < count; ++i) ComposeNote(text, notes, before + 1);
          break;
        }
        default:
          break;
      }
    }
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || asked_; });
      if (!asked_) return;
      lock.unlock();
      try {
        const auto put = [this](std::string_view text) {
          out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        };
        Compose(sending_, text_, [&] {
          put(text_);
          text_.clear();
          put(sending_owned_);
        });
        put(text_);
        sending_owned_ = std::string();
      } catch (...) {  // a stream that raises: the caller's next Flush or Wait does
        failure_ = std::current_exception();
      }
      lock.lock();
      asked_ = false;
      idle_.notify_all();
    }
  }
  void TakeFailure() {
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  std::ostream& out_;
  std::string journal_;
  std::string owned_;    // a text handed on as it is (kOwned)
  std::string sending_;  // the piece being written, the thread's while asked_
  std::string sending_owned_;
  std::string text_;  // the thread's: the listing's text of that piece
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable idle_;
  bool asked_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it is started after the rest is there
};

// The signal that asked the alignment to stop, 0 while none did.
// Atomic, as the listing's thread may be the one that takes the signal.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
extern "C" void NoteStopSignal(int signal) { g_stop_signal = signal; }

// While it lives, SIGINT and SIGTERM ask the alignment to stop instead of ending the
// process, so that the copy ends on its way out: the NC's settings put back, the old file
// left whole and the temporary removed. The handlers before it come back afterwards.
class StopSignals {
 public:
  StopSignals() {
    g_stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static int Signal() { return g_stop_signal; }
  // Raises once a stop signal came: the alignment's failure path does the rest.
  static void Check() {
    if (const int signal = g_stop_signal; signal != 0) {
      throw Failure(kAutomationError,
                    std::string("stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    }
  }

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// The host's loop, stopping the alignment at its yields once a stop signal came.
class StoppableLoop : public MessageLoop {
 public:
  explicit StoppableLoop(MessageLoop& inner) : inner_(inner) {}
  void Post(std::function<void()> task) override { inner_.Post(std::move(task)); }
  void Yield() override {
    StopSignals::Check();
    inner_.Yield();
  }
  std::unique_ptr<Timer> CreateTimer() override { return inner_.CreateTimer(); }

 private:
  MessageLoop& inner_;
};

}  // namespace

void AddUpdateOptions(CLI::App& command, UpdateOptions& options) {
  command.add_option("WHAT", options.what, "md: the machine data, to: the tool offsets")
      ->required()
      ->check(CLI::IsMember({"md", "to"}));
  command.add_option("--nc", options.nc, "the NC folder (DIR/nc/ and DIR/variables.ini)")
      ->check(CLI::ExistingDirectory);
  AddHostOptions(command, options.settings, options.drives);
  command.add_flag("--trace", options.trace,
                   "also shows the alignment's trace lines (source 6102) on standard error");
}

int RunUpdate(const UpdateOptions& options, const HostLocations& where, Console console,
              std::ostream& out) {
  std::ostream& err = *console.err;
  const bool md = options.what == "md";
  console.label = md ? "tpgsim update md" : "tpgsim update to";
  const std::string name = console.label;
  // The copy's pieces (a MiB each) are allocated and freed over and over: kept in the
  // heap, rather than mapped and unmapped each time, they cost page faults only once.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // A message of the command on standard error, its bytes made visible.
  const auto say = [&](const std::string& message) {
    err << name << ": " << VisibleText(message) << '\n' << std::flush;
  };
  std::unique_ptr<RealHost> real;
  try {
    HostSettings settings = CommandHostSettings(options.settings, options.drives, where);
    if (!options.nc.empty()) settings.nc_folder = fs::absolute(options.nc);
    if (!settings.nc_folder) {
      throw Failure(kInvalidArgument,
                    "no NC folder: give --nc DIR or [nc] folder= in the settings");
    }
    if (options.trace) settings.trace_echoed.insert(kSourceAlignment);
    real = std::make_unique<RealHost>(settings, console);
  } catch (const std::exception& e) {
    say(e.what());
    return 2;
  }

  // The real host's services, watched where the run reports from them.
  const Host& base = real->host();
  Listing listing(out);
  WatchingProfiles profiles(
      base.profiles,
      [&](std::string_view section, std::string_view key, std::string_view value, bool ok) {
        listing.Tool(section, key, value, ok);
      },
      [](const ProfileEntryList& entries) {
        std::string text;
        Listing::ComposeTools(text, entries, nullptr);
        return text;
      },
      [&](const ProfileEntryList& entries, const std::vector<bool>& ok, std::string composed) {
        listing.Tools(entries, ok, std::move(composed));
      },
      [&] { listing.Flush(); });
  WatchingTrace trace(base.trace, options.trace, [&] { listing.Wait(); });
  // Each setting's first poke switches it for the copy, the next one puts it back.
  std::vector<std::string> switched;
  const auto carried = [&](const NcLinkRecord& r) {
    if (r.op != "poke" || !r.item) return;
    const bool first = std::find(switched.begin(), switched.end(), *r.item) == switched.end();
    if (first) switched.push_back(*r.item);
    listing.Text(fmt::format("setting {}: {} {}\n", Shown(*r.item),
                             first ? "switched for the copy to" : "restored to",
                             Shown(r.data.value_or(""))));
    listing.Flush();
  };
  StoppableLoop loop(base.loop);
  Host host{base.files,
            base.registry,
            profiles,
            trace,
            loop,
            base.clock,
            base.beeper,
            base.locale,
            base.create_environment,
            base.create_remote,
            [&]() -> std::shared_ptr<VexaHelper> {
              return std::make_shared<VirtualNcLink>(real->nc(), carried, false);
            },
            base.create_view,
            base.create_record};
  std::string data_path;
  try {
    data_path = host.create_environment()->DataPath();
  } catch (const Failure& f) {
    say("the data folder is not known: " + f.description());
    return 2;
  }

  const std::string target = data_path + (md ? kMachineDataFile : kToolOffsetFile);
  const auto native = real->NativePath(target);
  listing.Text(fmt::format("{}: {} -> {}{}\n", name, md ? "/NC/_N_INITIAL_INI" : "/NC/_N_TO_INI",
                           target, native ? " (" + native->string() + ")" : ""));
  std::size_t lines = 0, rewritten = 0;
  LineObserver observer;
  // The listing goes out once per piece of the pipe; a stop signal that came meanwhile
  // (or while it was written) ends the copy right after.
  observer.passed = [&](std::size_t count) {
    StopSignals::Check();
    lines += count;
  };
  observer.piece_written = [&] {
    StopSignals::Check();
    listing.Flush();
    StopSignals::Check();
  };
  // The file is put in place only once its listing is out and no stop signal came.
  observer.copied = [&] {
    listing.Wait();
    StopSignals::Check();
  };
  observer.changed = [&](std::string_view in, std::string_view written) {
    StopSignals::Check();
    ++lines;
    ++rewritten;
    listing.Changed(lines, in, written);
  };
  // The lines rewritten beside the copy are noted there, in the listing's own form.
  observer.note = &Listing::Note;
  observer.noted = [&](std::string_view notes, std::size_t count, std::size_t before) {
    StopSignals::Check();
    lines += count;
    rewritten += count;
    listing.Noted(notes, count, before);
  };
  ModuleState module;
  bool aligned = false;
  int stopped_by = 0;
  {
    const StopSignals stop;
    DhTool tool(host);
    aligned = md ? MD_Update(host, module, tool, data_path, observer)
                 : TO_Update(host, module, tool, data_path, observer);
    stopped_by = StopSignals::Signal();
  }

  listing.Text(fmt::format("{} lines, {} rewritten\n", lines, rewritten));
  listing.Wait();
  if (!out.flush()) {
    say("cannot write what the alignment changed to standard output");
    return 2;
  }
  if (stopped_by != 0) {
    const std::string file = md ? "Initial.ini" : "to_ini.ini";
    say(std::string("stopped by ") + (stopped_by == SIGINT ? "SIGINT" : "SIGTERM") +
        (aligned ? " after the copy was through: " + file + " is written"
                 : ": " + file + " is left as it was") +
        ", the NC's settings are restored");
    return 128 + stopped_by;
  }
  if (!aligned) {
    say("the alignment failed: " +
        (trace.failure.empty() ? std::string("see the error lines above") : trace.failure));
    return 1;
  }
  return 0;
}

}  // namespace tpgsim
