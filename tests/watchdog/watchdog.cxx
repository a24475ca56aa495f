// Runs a command within a bound on its time and ends everything it started, when the bound is
// reached and when the command ends. A process that the watchdog has to end fails the run: a test
// that leaves a process running has a fault, and one that waits for it to end must not pass by the
// watchdog's hand.
//
//   twpp_watchdog SECONDS NAME COMMAND [ARGUMENT...]
//
// SECONDS is a positive whole number, in digits alone; anything else is refused with status 2,
// before the command is started. A bound past the farthest time the clock can hold (some 290
// years) is held as that time: it is never reached.
//
// The watchdog makes itself the subreaper of what it starts, so that a process whose parent has
// ended is handed to it, wherever it went: into a session or process group of its own (an npm
// build started detached), or left behind by a test file that node's test runner ended at its
// bound. A process that ends on its own once its parent has gone (a test cluster does, cleaning
// up after itself) is left to do so; one still running orphan_grace after it was handed over is
// named on standard error ("... left running by a process that had ended") and sent SIGTERM with
// everything under it, and SIGKILL another orphan_grace later.
//
// When the command ends, whatever still runs under it is named ("... left running after the
// command ended") and sent SIGTERM, and SIGKILL leftover_grace later. The watchdog then exits with
// the command's status (128 + the signal's number for a command ended by a signal), or with 1 when
// that is 0 and the watchdog had to end a process. Past SECONDS the watchdog says on standard
// error that NAME was stopped, sends SIGTERM to every process under it (node's test runner then
// reports its tests and exits), SIGKILL up to term_grace later to every one left, and exits with
// 124. SIGINT, SIGTERM and SIGHUP to the watchdog send SIGKILL to everything under it at once and
// then end the watchdog with that signal's status, at every stage: while the command runs or
// processes handed to the watchdog are being ended, while what the command left is being ended,
// past SECONDS, and while the watchdog waits for a process to end after SIGKILL. A signal that was
// ignored when the watchdog started stays ignored, for it and for the command (as under nohup).
//
// Every ending is bounded: a process still there kill_bound after it was first sent SIGKILL (one
// that may not be signalled, or that sleeps where a signal cannot wake it) is named on standard
// error and left, and the watchdog exits with a failing status.
//
// The watchdog stays in its caller's process group, so that an interrupt from the terminal reaches
// the command as it would without it.
//
// Threading: one thread. The processes are found by their parent in /proc, every 100 ms.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using clock = std::chrono::steady_clock;

constexpr auto poll_interval = std::chrono::milliseconds(100);
constexpr auto kill_interval = std::chrono::milliseconds(10);
constexpr auto term_grace = std::chrono::seconds(30);
constexpr auto orphan_grace = std::chrono::seconds(5);
constexpr auto leftover_grace = std::chrono::seconds(3);
constexpr auto kill_bound = std::chrono::seconds(3);
constexpr int timed_out_status = 124;
constexpr int left_running_status = 1;

volatile std::sig_atomic_t stop_signal = 0;

void
note_stop_signal(int signal)
{
  stop_signal = signal;
}

struct process_entry
{
  pid_t pid;
  pid_t parent;
  // Not yet ended: a zombie is only waiting to be collected, unless its main thread alone has
  // ended (pthread_exit) while other threads still run.
  bool running;
};

// Whether a process whose main thread is a zombie has another thread, which still runs.
bool
has_other_threads(const std::string& pid)
{
  DIR* tasks = ::opendir(("/proc/" + pid + "/task").c_str());
  if (tasks == nullptr) {
    return false;
  }
  bool other = false;
  while (const dirent* entry = ::readdir(tasks)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != pid) {
      other = true;
      break;
    }
  }
  ::closedir(tasks);
  return other;
}

// Every process of the system by its parent, from /proc/PID/stat. A process that ends while it is
// read is left out.
std::vector<process_entry>
list_processes()
{
  std::vector<process_entry> processes;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return processes;
  }
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') {
      continue;
    }
    std::ifstream stat_file(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) {
      continue;
    }
    // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses, so read after the last ')'
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 4 >= stat.size()) {
      continue;
    }
    const char state = stat[name_end + 2];
    const long parent = std::strtol(stat.c_str() + name_end + 4, nullptr, 10);
    const bool zombie = state == 'Z' || state == 'X';
    processes.push_back(
      { static_cast<pid_t>(pid), static_cast<pid_t>(parent), !zombie || has_other_threads(entry->d_name) });
  }
  ::closedir(proc);
  return processes;
}

// The processes under `root`, the root left out, parents before their children.
std::vector<process_entry>
descendants_of(pid_t root, const std::vector<process_entry>& processes)
{
  std::multimap<pid_t, const process_entry*> children;
  for (const auto& process : processes) {
    children.emplace(process.parent, &process);
  }
  std::vector<process_entry> found;
  std::vector<pid_t> parents{ root };
  for (std::size_t next = 0; next < parents.size(); ++next) {
    const auto [begin, end] = children.equal_range(parents[next]);
    for (auto child = begin; child != end; ++child) {
      found.push_back(*child->second);
      parents.push_back(child->second->pid);
    }
  }
  return found;
}

// What a process runs, for the message that names it: its command line, spaces between the
// arguments, cut at 200 bytes; or, for a process that shows none (a zombie, also one whose main
// thread alone has ended), its name in brackets.
std::string
command_line_of(pid_t pid)
{
  const auto folder = "/proc/" + std::to_string(pid);
  std::ifstream file(folder + "/cmdline", std::ios::binary);
  std::string line;
  char c = 0;
  while (line.size() < 200 && file.get(c)) {
    line.push_back(c == '\0' ? ' ' : c);
  }
  while (!line.empty() && line.back() == ' ') {
    line.pop_back();
  }
  if (line.empty()) {
    std::ifstream comm_file(folder + "/comm");
    std::string comm;
    if (std::getline(comm_file, comm) && !comm.empty()) {
      return "[" + comm + "]";
    }
  }
  return line.empty() ? "?" : line;
}

// "twpp_watchdog: NAME: ended process PID (COMMAND LINE), left running WHY" on standard error.
void
say_ended(const char* name, pid_t pid, const char* why)
{
  std::fprintf(stderr,
               "twpp_watchdog: %s: ended process %d (%s), left running %s\n",
               name,
               static_cast<int>(pid),
               command_line_of(pid).c_str(),
               why);
}

// Every one of them, whatever its state reads: a signal to a zombie does no harm, and one whose
// main thread alone has ended still runs.
void
signal_all(const std::vector<process_entry>& processes, int signal)
{
  for (const auto& process : processes) {
    ::kill(process.pid, signal);
  }
}

// Collects every child that has ended; answers whether `command` was among them, its status in
// `status`.
bool
reap(pid_t command, int& status)
{
  bool command_ended = false;
  for (;;) {
    int child_status = 0;
    const pid_t pid = ::waitpid(-1, &child_status, WNOHANG);
    if (pid <= 0) {
      return command_ended;
    }
    if (pid == command) {
      command_ended = true;
      status = child_status;
    }
  }
}

// Ends what runs under the watchdog: SIGTERM first when `grace` is not zero, with up to `grace` to
// end (less when a stop signal comes), then SIGKILL until nothing is left, for at most kill_bound:
// a process killed while it forked, or a child handed to the watchdog once its parent was killed,
// is found on the next pass. Answers false once kill_bound has passed, each process still there
// named on standard error.
bool
end_everything(const char* name, pid_t self, pid_t command, int& status, clock::duration grace)
{
  if (grace > clock::duration::zero()) {
    signal_all(descendants_of(self, list_processes()), SIGTERM);
    const auto grace_end = clock::now() + grace;
    while (clock::now() < grace_end && stop_signal == 0) {
      reap(command, status);
      if (descendants_of(self, list_processes()).empty()) {
        return true;
      }
      std::this_thread::sleep_for(kill_interval);
    }
  }
  const auto give_up = clock::now() + kill_bound;
  for (;;) {
    reap(command, status);
    const auto under = descendants_of(self, list_processes());
    if (under.empty()) {
      return true;
    }
    if (clock::now() >= give_up) {
      for (const auto& process : under) {
        std::fprintf(stderr,
                     "twpp_watchdog: %s: process %d (%s) is still there %lld s after SIGKILL; left as it is, and the "
                     "run fails\n",
                     name,
                     static_cast<int>(process.pid),
                     command_line_of(process.pid).c_str(),
                     static_cast<long long>(kill_bound.count()));
      }
      return false;
    }
    signal_all(under, SIGKILL);
    std::this_thread::sleep_for(kill_interval);
  }
}

// A process handed to the watchdog (a child of it other than the command): when it was first
// seen, and whether it has been sent SIGTERM.
struct orphan
{
  clock::time_point first_seen;
  bool terminated;
};
using orphan_table = std::map<pid_t, orphan>;

// Ends each process handed to the watchdog that is still running orphan_grace after it was first
// seen, with what runs under it, naming it on standard error: SIGTERM first, so that it can clean
// up, SIGKILL when it is still there orphan_grace later. Answers whether it ended one.
bool
end_orphans(const char* name, pid_t self, pid_t command, orphan_table& orphans)
{
  const auto now = clock::now();
  const auto processes = list_processes();
  orphan_table still_here;
  bool ended = false;
  for (const auto& process : processes) {
    if (process.parent != self || process.pid == command || !process.running) {
      continue;
    }
    const auto known = orphans.find(process.pid);
    auto& entry =
      still_here.emplace(process.pid, known == orphans.end() ? orphan{ now, false } : known->second).first->second;
    const auto waited = now - entry.first_seen;
    if (waited < orphan_grace) {
      continue;
    }
    auto tree = descendants_of(process.pid, processes);
    tree.push_back(process);
    if (!entry.terminated) {
      say_ended(name, process.pid, "by a process that had ended");
      signal_all(tree, SIGTERM);
      entry.terminated = true;
      ended = true;
    } else if (waited >= 2 * orphan_grace) {
      signal_all(tree, SIGKILL);
    }
  }
  orphans = std::move(still_here);
  return ended;
}

// The bound from its digits, held at the most whole seconds the clock can count; false for
// anything but a positive whole number.
bool
parse_bound(const char* text, std::chrono::seconds& bound)
{
  using rep = std::chrono::seconds::rep;
  constexpr rep most = std::chrono::duration_cast<std::chrono::seconds>(clock::duration::max()).count();
  if (*text == '\0') {
    return false;
  }
  rep value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      return false;
    }
    const rep digit = *c - '0';
    value = value > (most - digit) / 10 ? most : value * 10 + digit;
  }
  if (value == 0) {
    return false;
  }
  bound = std::chrono::seconds(value);
  return true;
}

// `bound` after `now`, or the farthest time the clock can hold when that lies past it. The bound
// is at most what the clock counts, so that it converts to the clock's unit as it is, and the
// farthest time less that wait is a time the clock holds, whatever its epoch.
clock::time_point
deadline_after(clock::time_point now, std::chrono::seconds bound)
{
  const auto wait = std::chrono::duration_cast<clock::duration>(bound);
  return now >= clock::time_point::max() - wait ? clock::time_point::max() : now + wait;
}

// How the watchdog ends: by the stop signal it was sent, if one came at any stage (everything
// under it has been sent SIGKILL by then), else with `status`.
int
finish(int status)
{
  const int signal = stop_signal;
  if (signal == 0) {
    return status;
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  return 128 + signal;
}

int
exit_status_of(int status)
{
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return 1;
}
} // namespace

int
main(int argc, char** argv)
{
  if (argc < 4) {
    std::fprintf(stderr, "usage: twpp_watchdog SECONDS NAME COMMAND [ARGUMENT...]\n");
    return 2;
  }
  std::chrono::seconds seconds{};
  if (!parse_bound(argv[1], seconds)) {
    std::fprintf(stderr, "twpp_watchdog: SECONDS must be a positive whole number, not \"%s\"\n", argv[1]);
    return 2;
  }
  const char* name = argv[2];
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    std::fprintf(stderr, "twpp_watchdog: cannot become a subreaper: %s\n", std::strerror(errno));
    return 2;
  }
  struct sigaction action
  {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal : { SIGINT, SIGTERM, SIGHUP }) {
    struct sigaction inherited
    {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal, &action, nullptr);
  }

  const pid_t self = ::getpid();
  const pid_t command = ::fork();
  if (command < 0) {
    std::fprintf(stderr, "twpp_watchdog: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (command == 0) {
    ::execvp(argv[3], argv + 3);
    std::fprintf(stderr, "twpp_watchdog: cannot run %s: %s\n", argv[3], std::strerror(errno));
    std::_Exit(127);
  }

  const auto deadline = deadline_after(clock::now(), seconds);
  int status = 0;
  bool ended_one = false;
  orphan_table orphans;
  for (;;) {
    if (reap(command, status)) {
      for (const auto& process : descendants_of(self, list_processes())) {
        if (process.running) {
          say_ended(name, process.pid, "after the command ended");
          ended_one = true;
        }
      }
      const bool all_ended = end_everything(name, self, command, status, leftover_grace);
      const int command_status = exit_status_of(status);
      if (command_status == 0 && (ended_one || !all_ended)) {
        std::fprintf(stderr, "twpp_watchdog: %s: processes were left running, and the run fails\n", name);
        return finish(left_running_status);
      }
      return finish(command_status);
    }
    if (stop_signal != 0) {
      end_everything(name, self, command, status, clock::duration::zero());
      return finish(128 + stop_signal);
    }
    if (clock::now() >= deadline) {
      break;
    }
    ended_one = end_orphans(name, self, command, orphans) || ended_one;
    std::this_thread::sleep_for(poll_interval);
  }

  std::fprintf(stderr,
               "twpp_watchdog: %s still running after %lld s; stopped with everything it started, and the run fails\n",
               name,
               static_cast<long long>(seconds.count()));
  end_everything(name, self, command, status, term_grace);
  return finish(timed_out_status);
}
