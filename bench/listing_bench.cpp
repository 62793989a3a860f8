// fvbench-listing ROOT COUNT REPEATS
//
// Builds the folder-listing document of ROOT/listing (made with COUNT empty
// files when it does not hold them yet) through the engine and the real
// platform layer, and times it against a bare readdir and fstatat pass over the
// same folder. The two alternate REPEATS times after one warm-up pass of each;
// prints the median seconds of the listing, then of the bare pass.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "obex_heap.h"
#include "obex_session.h"
#include "os_imports.h"

namespace {

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The folder with count files named e<number>.txt; false when it cannot be made.
bool FolderFill(const char* folder, long count) {
    mkdir(folder, 0755);
    int fd = open(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    char name[64];
    snprintf(name, sizeof name, "e%ld.txt", count - 1);
    struct stat status;
    bool done = fstatat(fd, name, &status, 0) == 0;
    for (long i = 0; i < count && !done; i++) {
        snprintf(name, sizeof name, "e%ld.txt", i);
        int file = openat(fd, name, O_WRONLY | O_CREAT, 0644);
        if (file < 0) {
            close(fd);
            return false;
        }
        // Sizes of several digits, as real folders have.
        if (ftruncate(file, off_t(i * 37 % 1000000)) != 0) {
            close(file);
            close(fd);
            return false;
        }
        close(file);
    }
    close(fd);
    return true;
}

// What a listing cannot do with less: read every entry and stat it. Returns the
// entries seen, so that the work is not optimised away.
long BarePass(const char* folder) {
    DIR* directory = opendir(folder);
    if (!directory)
        return -1;
    long seen = 0;
    off_t bytes = 0;
    while (dirent* found = readdir(directory)) {
        if (strcmp(found->d_name, ".") == 0 || strcmp(found->d_name, "..") == 0)
            continue;
        struct stat status;
        if (fstatat(dirfd(directory), found->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            bytes += status.st_size;
            seen++;
        }
    }
    closedir(directory);
    return bytes >= 0 ? seen : -1;
}

// One listing document of \listing\; its size in bytes, or 0 when it fails.
uint32_t EngineListing(ObexSession* session) {
    if (ObexBuildListing(session, u"\\listing\\") != OsOk)
        return 0;
    uint32_t size = session->objectSize;
    ObexFree(session->objectHandle);
    session->objectHandle = nullptr;
    session->objectSize = 0;
    return size;
}

double Median(double* values, int count) {
    std::sort(values, values + count);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: fvbench-listing ROOT COUNT REPEATS\n");
        return 2;
    }
    const char* root = argv[1];
    long count = atol(argv[2]);
    int repeats = atoi(argv[3]);
    if (count <= 0 || repeats <= 0 || repeats > 64)
        return 2;
    char folder[4096];
    snprintf(folder, sizeof folder, "%s/listing", root);
    if (!FolderFill(folder, count)) {
        perror("fvbench-listing: making the folder");
        return 1;
    }

    setenv("FVO_ROOT", root, 1);
    if (!OsImportsBind(FVOSDEP_Ordinals)) {
        fprintf(stderr, "fvbench-listing: the platform layer lacks ordinals\n");
        return 1;
    }
    ObexSession* session = nullptr;
    if (ObexSessionCreate(&session, u"\\", 16384) != OsOk)
        return 1;

    // Warm the caches the same way for both.
    long seen = BarePass(folder);
    uint32_t documentSize = EngineListing(session);
    if (seen != count || documentSize == 0) {
        fprintf(stderr, "fvbench-listing: %ld entries seen, listing of %u bytes\n", seen, documentSize);
        return 1;
    }

    double listing[64];
    double bare[64];
    for (int i = 0; i < repeats; i++) {
        double start = Now();
        BarePass(folder);
        bare[i] = Now() - start;
        start = Now();
        EngineListing(session);
        listing[i] = Now() - start;
    }
    ObexSessionDestroy(session);
    printf("%.6f %.6f %u\n", Median(listing, repeats), Median(bare, repeats), documentSize);
    return 0;
}
