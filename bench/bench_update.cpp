// Unpacking a release archive through CopyRes (per-entry log and progress
// included, and the transaction around it: the journal, the new files put on
// the device before the commit, the old files removed after it) against
// `unzip -P` and `7z x -p` (alone, and followed by sync: as durable as
// CopyRes) on the same archive in the same run, into an empty
// folder (and against `cp -r` of the tree, the limit) and over an existing
// installation of the same tree. CopyRes runs with its default settings (one
// thread per core) and with one thread. Prints medians and the ratios ours /
// reference (below 1: faster).
//
// Then, through the program itself (`update_3_6 --run CopyRes` in a child
// process): its peak memory (maximum resident size) against 7-Zip's, and a
// run on one core (`taskset -c 0`) with the default settings against one
// thread with every entry streamed (the unpacking as it was before the
// threads) and against 7-Zip.
//
// Then the recovery of an update over an installation killed late in its
// unpacking (the crash hook of a test build, in a child process) against a
// second run of the update over the installation.
//
//   bench_update [--files N] [--mb M] [--runs R] [--full] [--keep DIR]
//
// The default is a short run (1,000 files, 30 MB); --full is the size of a
// real release (5,000 files, 150 MB in a few hundred folders).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/install_transaction.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "release_tree.h"
#include "support/headless_port.h"
#include "support/shell.h"
#include "window/TDM.h"
#include "window/TfmMain.h"

namespace fs = std::filesystem;

namespace {

using bench_support::kPassword;
using testing_support::Quote;

struct Options {
    size_t files = 1000;
    size_t megabytes = 30;
    int runs = 3;
    std::string keep;
};

void Shell(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::cerr << "bench_update: command failed: " << cmd << "\n";
        std::exit(1);
    }
}

bool Have(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Contender {
    std::string name;
    std::function<void(const std::string& archive, const std::string& target)> run;
};

// The updater's own path: the main window's CopyRes with the log and the
// progress bar models, the message pump of a headless application.
double RunCopyRes(const std::string& updaterDir, const std::string& target, size_t& logLines,
                  unsigned workers = 0) {
    platform::Settings settings;
    settings.archivePassword = kPassword;
    settings.unpackWorkers = workers;
    window::Environment env;
    env.settings = settings;
    env.updaterDir = updaterDir;
    const auto registry = platform::MakeHiveRegistry(updaterDir + "registry.reg");
    env.registry = registry.get();
    window::TDM dm;
    testing_support::HeadlessPort port;
    window::TfmMain fm(dm, port, env);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = fm.CopyRes(target);
    const double s = Seconds(start);
    if (!ok) {
        std::cerr << "bench_update: CopyRes failed: " << fm.ListBox1.Items().back() << "\n";
        std::exit(1);
    }
    logLines = fm.ListBox1.Count();
    return s;
}

// The target of a run, work/target, on the device: an installed copy of the
// tree (`over`) or an empty folder.
fs::path FreshTarget(const fs::path& work, bool over) {
    const fs::path target = work / "target";
    fs::remove_all(target);
    if (over)
        Shell("cp -a " + Quote((work / "tree").string()) + " " + Quote(target.string()));
    else
        fs::create_directories(target);
    Shell("sync");
    return target;
}

// A fresh installation of the tree at `target`, on the device.
void Install(const fs::path& tree, const fs::path& target) {
    fs::remove_all(target);
    Shell("cp -a " + Quote(tree.string()) + " " + Quote(target.string()));
    Shell("sync");
}

// Kills CopyRes over an installation at its fault point `crashAt` (in a child
// process) and times the recovery of the installation. -1 when the build has
// no crash hook.
double RecoveryAfterCrash(const fs::path& work, uint64_t crashAt) {
    const fs::path target = work / "target";
    Install(work / "tree", target);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // The count goes on from the parent's.
        ::setenv("UPDATE_3_6_CRASH_AT", std::to_string(platform::FaultPointsPassed() + crashAt).c_str(), 1);
        size_t lines = 0;
        RunCopyRes(platform::IncludeTrailingPathDelimiter((work / "updater").string()), target.string() + "/",
                   lines);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != platform::kFaultExitCode)
        return -1;
    const auto registry = platform::MakeHiveRegistry((work / "updater" / "registry.reg").string());
    Shell("sync");
    const auto start = std::chrono::steady_clock::now();
    const platform::RecoveryReport r = platform::RecoverInstallation(target.string() + "/", *registry);
    const double s = Seconds(start);
    if (r.outcome != platform::RecoveryReport::Outcome::RolledBack || !r.Complete()) {
        std::cerr << "bench_update: the recovery did not roll the update back ("
                  << (r.outcome == platform::RecoveryReport::Outcome::Completed ? "it was carried forward"
                                                                                : "it was incomplete")
                  << ")\n";
        std::exit(1);
    }
    return s;
}

// A command run through the shell in a child process; its time.
double TimeChild(const std::string& cmd) {
    const auto start = std::chrono::steady_clock::now();
    Shell(cmd);
    return Seconds(start);
}

// The maximum resident size of a command, in MB. A child forked from this
// process would start with this process's own size as its maximum (the
// kernel keeps it across exec), so a small interpreter starts the command
// and reads the largest size among its children.
double PeakMb(const std::string& cmd) {
    const std::string script = "import resource, subprocess, sys; subprocess.run(sys.argv[1], shell=True, "
                               "check=True); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)";
    FILE* p = ::popen(("python3 -c " + Quote(script) + " " + Quote(cmd)).c_str(), "r");
    if (!p) {
        std::cerr << "bench_update: cannot start python3\n";
        std::exit(1);
    }
    long kb = -1;
    if (std::fscanf(p, "%ld", &kb) != 1)
        kb = -1;
    if (::pclose(p) != 0 || kb < 0) {
        std::cerr << "bench_update: command failed: " << cmd << "\n";
        std::exit(1);
    }
    return static_cast<double>(kb) / 1024.0;
}

// update_3_6 copied alone into `dir` with res/res_ad.zip and a settings file
// of the given [archive] workers and memory_mb (empty: the defaults).
void PrepareProgram(const fs::path& dir, const fs::path& archive, const std::string& archiveSettings) {
    fs::create_directories(dir / "res");
    fs::copy_file(UPDATER_EXE, dir / "update_3_6", fs::copy_options::overwrite_existing);
    fs::copy_file(archive, dir / "res" / "res_ad.zip", fs::copy_options::overwrite_existing);
    std::ofstream(dir / "update_3_6.ini") << "[archive]\npassword = " << kPassword << "\n" << archiveSettings;
}

std::string ProgramRun(const fs::path& dir, const fs::path& target, const std::string& prefix = "") {
    return prefix + "UPDATE_3_6_REGISTRY=" + Quote((dir / "registry.reg").string()) + " " +
           Quote((dir / "update_3_6").string()) + " --log " + Quote((dir / "update.log").string()) +
           " --run CopyRes " + Quote(target.string() + "/") + " >/dev/null";
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "bench_update: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--files")
            o.files = std::stoul(next());
        else if (a == "--mb")
            o.megabytes = std::stoul(next());
        else if (a == "--runs")
            o.runs = std::stoi(next());
        else if (a == "--full") {
            o.files = 5000;
            o.megabytes = 150;
        } else if (a == "--keep")
            o.keep = next();
        else {
            std::cerr << "usage: bench_update [--files N] [--mb M] [--runs R] [--full] [--keep DIR]\n";
            return 2;
        }
    }
    if (o.files < 10) {
        std::cerr << "bench_update: at least 10 files\n";
        return 2;
    }
    const std::string sevenZip = Have("7zz") ? "7zz" : (Have("7z") ? "7z" : "");
    const bool haveUnzip = Have("unzip");

    const fs::path work = !o.keep.empty() ? fs::path(o.keep) : fs::temp_directory_path() / "update_3_6_bench";
    fs::remove_all(work);
    fs::create_directories(work / "updater" / "res");
    std::cout << "bench_update: " << o.files << " files, " << o.megabytes << " MB, " << o.runs << " runs in "
              << work << "\n";
    bench_support::MakeReleaseTree(work / "tree", o.files, o.megabytes);
    std::ofstream(work / "pack.ini") << "[archive]\npassword = " << kPassword << "\n";

    struct Form {
        std::string name;
        std::string packOptions;
        bool unzipCan;
    };
    const std::vector<Form> forms = {{"traditional", "", true}, {"aes256", "--aes", false}};
    for (const Form& form : forms) {
        const fs::path archive = work / (form.name + ".zip");
        Shell(Quote(std::string(UPDATER_TOOLS_DIR) + "/pack_release") + " " + form.packOptions +
              " --settings " + Quote((work / "pack.ini").string()) + " " + Quote((work / "tree").string()) +
              " " + Quote(archive.string()) + " >/dev/null");
        fs::copy_file(archive, work / "updater" / "res" / "res_ad.zip", fs::copy_options::overwrite_existing);
        std::cout << "\n" << form.name << ": archive " << (fs::file_size(archive) >> 20) << " MB\n";

        std::vector<Contender> contenders;
        size_t logLines = 0;
        const std::string updaterDir = platform::IncludeTrailingPathDelimiter((work / "updater").string());
        contenders.push_back({"CopyRes", [&](const std::string&, const std::string& target) {
                                  RunCopyRes(updaterDir, target + "/", logLines);
                              }});
        contenders.push_back({"CopyRes 1 thread", [&](const std::string&, const std::string& target) {
                                  RunCopyRes(updaterDir, target + "/", logLines, 1);
                              }});
        if (haveUnzip && form.unzipCan)
            contenders.push_back({"unzip", [](const std::string& a, const std::string& t) {
                                      Shell("unzip -qq -o -P " + Quote(kPassword) + " " + Quote(a) + " -d " +
                                            Quote(t));
                                  }});
        if (!sevenZip.empty()) {
            contenders.push_back({"7z", [&](const std::string& a, const std::string& t) {
                                      Shell(sevenZip + " x -y -bso0 -bsp0 -p" + Quote(kPassword) + " -o" +
                                            Quote(t) + " " + Quote(a) + " >/dev/null");
                                  }});
            // CopyRes puts every file on the device before its commit; 7-Zip
            // leaves them to the system. Followed by sync, it is as durable.
            contenders.push_back({"7z + sync", [&](const std::string& a, const std::string& t) {
                                      Shell(sevenZip + " x -y -bso0 -bsp0 -p" + Quote(kPassword) + " -o" +
                                            Quote(t) + " " + Quote(a) + " >/dev/null && sync");
                                  }});
        }

        for (bool over : {false, true}) {
            // Copying the tree itself is the limit, into an empty folder.
            if (!over)
                contenders.push_back({"cp -r", [&](const std::string&, const std::string& t) {
                                          Shell("cp -r " + Quote((work / "tree").string() + "/.") + " " +
                                                Quote(t));
                                      }});
            else if (contenders.back().name == "cp -r")
                contenders.pop_back();
            std::vector<std::vector<double>> times(contenders.size());
            for (int run = 0; run < o.runs; ++run) {
                for (size_t k = 0; k < contenders.size(); ++k) {
                    // Rotate the order so no tool always runs after the same one.
                    const size_t c = (k + static_cast<size_t>(run)) % contenders.size();
                    const fs::path target = FreshTarget(work, over);
                    const auto start = std::chrono::steady_clock::now();
                    contenders[c].run(archive.string(), target.string());
                    times[c].push_back(Seconds(start));
                }
            }
            std::cout << "  " << (over ? "over an installation" : "into an empty folder") << ":";
            const double ours = Median(times[0]);
            for (size_t c = 0; c < contenders.size(); ++c)
                std::printf(" %s %.3f s;", contenders[c].name.c_str(), Median(times[c]));
            std::cout << "\n";
            for (size_t c = 1; c < contenders.size(); ++c)
                std::printf("    ratio CopyRes / %s = %.2f\n", contenders[c].name.c_str(),
                            ours / Median(times[c]));
        }
        std::cout << "  (CopyRes logged " << logLines << " lines)\n";

        // The program itself in a child process: its peak memory into an empty
        // folder, and the runs on one core over an installation.
        const fs::path program = work / "program";
        const fs::path programBefore = work / "program_before";
        PrepareProgram(program, archive, "");
        PrepareProgram(programBefore, archive, "workers = 1\nmemory_mb = 0\n");
        const fs::path target = work / "target";
        auto fresh = [&](bool over) { FreshTarget(work, over); };
        const std::string sevenZipRun = sevenZip + " x -y -bso0 -bsp0 -p" + Quote(kPassword) + " -o" +
                                        Quote(target.string()) + " " + Quote(archive.string()) +
                                        " >/dev/null";
        {
            std::vector<double> ours, theirs;
            for (int run = 0; run < o.runs; ++run) {
                fresh(false);
                ours.push_back(PeakMb(ProgramRun(program, target)));
                if (!sevenZip.empty()) {
                    fresh(false);
                    theirs.push_back(PeakMb(sevenZipRun));
                }
            }
            std::printf("  peak memory into an empty folder: update_3_6 --run CopyRes %.1f MB", Median(ours));
            if (!theirs.empty())
                std::printf("; 7z %.1f MB", Median(theirs));
            std::cout << "\n";
        }
        if (Have("taskset")) {
            struct OneCore {
                std::string name;
                std::string cmd;
            };
            std::vector<OneCore> oneCore = {
                {"CopyRes", ProgramRun(program, target, "taskset -c 0 env ")},
                {"CopyRes before (1 thread, every entry streamed)",
                 ProgramRun(programBefore, target, "taskset -c 0 env ")},
            };
            if (!sevenZip.empty())
                oneCore.push_back({"7z", "taskset -c 0 " + sevenZipRun});
            std::vector<std::vector<double>> times(oneCore.size());
            for (int run = 0; run < o.runs; ++run) {
                for (size_t k = 0; k < oneCore.size(); ++k) {
                    const size_t c = (k + static_cast<size_t>(run)) % oneCore.size();
                    fresh(true);
                    times[c].push_back(TimeChild(oneCore[c].cmd));
                }
            }
            std::cout << "  one core (taskset -c 0), over an installation, whole program runs:";
            for (size_t c = 0; c < oneCore.size(); ++c)
                std::printf(" %s %.3f s;", oneCore[c].name.c_str(), Median(times[c]));
            std::cout << "\n";
            for (size_t c = 1; c < oneCore.size(); ++c)
                std::printf("    ratio CopyRes / %s = %.2f\n", oneCore[c].name.c_str(),
                            Median(times[0]) / Median(times[c]));
        }

        if (form.name != "traditional")
            continue;
        // How many fault points a whole run over an installation passes. Two
        // thirds of them are the unpacking (a set-aside and a new file for each
        // entry), the rest the removal of the old files after the commit: the
        // kill at six tenths leaves nearly the whole unpacking to undo.
        Install(work / "tree", work / "target");
        const uint64_t before = platform::FaultPointsPassed();
        size_t lines = 0;
        const double second = RunCopyRes(updaterDir, (work / "target").string() + "/", lines);
        const uint64_t points = platform::FaultPointsPassed() - before;
        if (points == 0) {
            std::cout << "  recovery: not measured (a build without the crash hook)\n";
            continue;
        }
        std::vector<double> recoveries, seconds{second};
        for (int run = 0; run < o.runs; ++run) {
            const double r = RecoveryAfterCrash(work, points * 6 / 10);
            if (r < 0) {
                std::cout << "  recovery: the update was not killed\n";
                break;
            }
            recoveries.push_back(r);
            Install(work / "tree", work / "target");
            seconds.push_back(RunCopyRes(updaterDir, (work / "target").string() + "/", lines));
        }
        if (!recoveries.empty()) {
            std::printf("  recovery after a kill at point %llu of %llu: %.3f s; a second run over the "
                        "installation: %.3f s\n    ratio recovery / second run = %.2f\n",
                        static_cast<unsigned long long>(points * 6 / 10),
                        static_cast<unsigned long long>(points), Median(recoveries), Median(seconds),
                        Median(recoveries) / Median(seconds));
        }
    }
    if (o.keep.empty())
        fs::remove_all(work);
    return 0;
}
