// Reading the registry file: time and peak memory of the first key open (it
// reads and parses registry.reg) for files of N and 4N bytes, in three
// shapes: key paths 500 levels deep, one key with many values, and many keys
// beside each other. Reading in proportion to the file gives ratios near 4.
//
//   fvbench-registry DIR REPEATS
//     writes the files under DIR and prints, for the shape with the worst
//     ratio: seconds at 4N, seconds at N, KiB at 4N, KiB at N, the ratio
//     (the larger of the two) and the shape's name; every shape on stderr.
//   fvbench-registry read STATEDIR
//     one reading in a fresh process: prints seconds and KiB of peak growth.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fvplatform.h"

extern char** environ;

namespace {

const size_t SmallSize = 1024 * 1024;  // N; the large file is 4N

// Peak resident memory of this process so far, in KiB.
long PeakKib() {
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long peak = -1;
    while (fgets(line, sizeof(line), status) != nullptr) {
        if (strncmp(line, "VmHWM:", 6) == 0)
            peak = strtol(line + 6, nullptr, 10);
    }
    fclose(status);
    return peak;
}

int ReadOnce(const char* stateDir) {
    setenv("FVO_STATE_DIR", stateDir, 1);
    const long before = PeakKib();
    const auto start = std::chrono::steady_clock::now();
    FvKey key = 0;
    const int32_t result = FvRegOpenKey(FvKeyLocalMachine, u"", &key);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != 0) {
        fprintf(stderr, "fvbench-registry: %s: the registry does not open (%d)\n", stateDir, result);
        return 1;
    }
    printf("%.6f %ld\n", seconds, PeakKib() - before);
    return 0;
}

// A file of at least size bytes in the shape named.
std::string FileMake(const std::string& shape, size_t size) {
    std::string text = "REGEDIT4\n\n";
    char line[64];
    if (shape == "values")
        text += "[HKEY_LOCAL_MACHINE\\Values]\n";
    for (size_t i = 0; text.size() < size; ++i) {
        if (shape == "deep") {
            snprintf(line, sizeof(line), "[HKEY_LOCAL_MACHINE\\d%zu", i);
            text += line;
            for (int level = 1; level < 500; ++level)
                text += "\\component";
            text += "]\n\"v\"=dword:00000001\n";
        } else if (shape == "values") {
            snprintf(line, sizeof(line), "\"value%zu\"=dword:%08zx\n", i, i);
            text += line;
        } else {
            snprintf(line, sizeof(line), "[HKEY_LOCAL_MACHINE\\Keys\\key%zu]\n\"v\"=dword:%08zx\n", i, i);
            text += line;
        }
    }
    return text;
}

bool FileWrite(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && written;
}

// One reading in a child process, so that each starts from a fresh store
// and its own peak.
bool ReadMeasure(const std::string& stateDir, double* seconds, double* kib) {
    char self[] = "/proc/self/exe";
    char mode[] = "read";
    std::vector<char> dir(stateDir.begin(), stateDir.end());
    dir.push_back('\0');
    char* argv[] = {self, mode, dir.data(), nullptr};
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], 1);
    posix_spawn_file_actions_addclose(&actions, channel[0]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    if (spawned != 0) {
        close(channel[0]);
        return false;
    }
    char answer[128] = {};
    size_t length = 0;
    ssize_t count = 0;
    while (length + 1 < sizeof(answer) && (count = read(channel[0], answer + length, sizeof(answer) - 1 - length)) > 0)
        length += static_cast<size_t>(count);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && sscanf(answer, "%lf %lf", seconds, kib) == 2;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "read") == 0)
        return ReadOnce(argv[2]);
    if (argc != 3) {
        fprintf(stderr, "usage: fvbench-registry DIR REPEATS | read STATEDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int repeats = atoi(argv[2]) > 0 ? atoi(argv[2]) : 3;
    mkdir(dir.c_str(), 0700);
    double worst = 0;
    std::string worstLine;
    for (const std::string shape : {"deep", "values", "keys"}) {
        const std::string small = dir + "/" + shape + "-n";
        const std::string large = dir + "/" + shape + "-4n";
        mkdir(small.c_str(), 0700);
        mkdir(large.c_str(), 0700);
        if (!FileWrite(small + "/registry.reg", FileMake(shape, SmallSize)) ||
            !FileWrite(large + "/registry.reg", FileMake(shape, 4 * SmallSize))) {
            fprintf(stderr, "fvbench-registry: cannot write under %s\n", dir.c_str());
            return 1;
        }
        std::vector<double> smallTimes, largeTimes, smallKib, largeKib, timeRatios, memoryRatios;
        for (int r = 0; r < repeats; ++r) {
            double ts = 0, tl = 0, ms = 0, ml = 0;
            // The two sizes alternate which goes first.
            const bool measured = r % 2 == 0 ? ReadMeasure(small, &ts, &ms) && ReadMeasure(large, &tl, &ml)
                                             : ReadMeasure(large, &tl, &ml) && ReadMeasure(small, &ts, &ms);
            if (!measured || ts <= 0 || ms <= 0) {
                fprintf(stderr, "fvbench-registry: a reading of the %s files failed\n", shape.c_str());
                return 1;
            }
            smallTimes.push_back(ts);
            largeTimes.push_back(tl);
            smallKib.push_back(ms);
            largeKib.push_back(ml);
            timeRatios.push_back(tl / ts);
            memoryRatios.push_back(ml / ms);
        }
        const double timeRatio = Median(timeRatios);
        const double memoryRatio = Median(memoryRatios);
        const double ratio = std::max(timeRatio, memoryRatio);
        char line[256];
        snprintf(line, sizeof(line), "%.6f %.6f %.0f %.0f %.2f %s", Median(largeTimes), Median(smallTimes),
                 Median(largeKib), Median(smallKib), ratio, shape.c_str());
        fprintf(stderr, "registry %-6s time %.1f ms / %.1f ms = %.2f, memory %.0f KiB / %.0f KiB = %.2f\n",
                shape.c_str(), Median(largeTimes) * 1000, Median(smallTimes) * 1000, timeRatio, Median(largeKib),
                Median(smallKib), memoryRatio);
        if (ratio > worst) {
            worst = ratio;
            worstLine = line;
        }
    }
    printf("%s\n", worstLine.c_str());
    return 0;
}
