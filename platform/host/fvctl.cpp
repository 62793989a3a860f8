// fvctl: the administrator's client of the service host's control socket.
// Commands and exit codes: Help.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "control_protocol.h"
#include "fd_io.h"
#include "fvobexsvc_control.h"
#include "fvplatform.h"
#include "program_conventions.h"

namespace {

// Runs one command against the service host and returns its outcome as the exit code. Questions to
// the host itself go over a control connection made for that one exchange, while commands for the
// service open its device and send it control calls. DeviceReach joins the two: it asks the host
// first, so that a missing host and a missing device end in different exit codes. Status draws on
// both sources, the host's text lines and the device's answers. Results are printed on stdout,
// usage errors and failures on stderr.
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitNoHost = 3;

const char Usage[] =
    "usage: fvctl status [--watch] | start | stop | restart | config [enabled=N] [encrypt=N] [authenticate=N]\n"
    "             | ioctl CODE [--in HEX] [--out N] | records | activate | shutdown | --help | --version\n";

const char Help[] =
    "usage: fvctl COMMAND\n"
    "The client of the service host (fvhost) of the state folder (FVO_STATE_DIR).\n"
    "  status [--watch]        running or stopped, and why it stopped; the transport and\n"
    "                          where it listens, the served folder, and every connected\n"
    "                          peer with its time, its transfer and its bytes; --watch\n"
    "                          shows it anew every second until interrupted (Ctrl-C)\n"
    "  start | stop | restart  start, stop, or stop and start the service\n"
    "  config [enabled=N] [encrypt=N] [authenticate=N]\n"
    "                          the settings, or set those given; prints all three\n"
    "  ioctl CODE [--in HEX] [--out N]\n"
    "                          a raw control call: result=R lasterror=E returned=N out=HEX\n"
    "  records                 the service records registered now: handle and bytes in hex\n"
    "  activate                load the service, starting a host when none runs\n"
    "  shutdown                the host unloads its services and exits\n"
    "  --help                  this text\n"
    "  --version               the release and the build's commit\n"
    "Exit codes: 0 done (status: running, or stopped on request); 1 failed (status: the\n"
    "service cannot listen or serve, and the first line says why); 2 bad command line;\n"
    "3 no host answers.\n";

// Seconds between two pictures of status --watch.
constexpr unsigned WatchSeconds = 1;
// Connections that status asks the service about at most.
constexpr uint32_t ConnectionsShown = 256;

int UsageFail() {
    fputs(Usage, stderr);
    return ExitUsage;
}

// Returns the exit code so that a caller can report and leave in one statement.
int Fail(const std::string& text) {
    fprintf(stderr, "fvctl: %s\n", text.c_str());
    return ExitFailed;
}

int NoHost() {
    fprintf(stderr, "fvctl: no service host answers for %s\n", ConfigStateDir().c_str());
    return ExitNoHost;
}

// A host operation without a device; false when no host answers.
bool HostAsk(ControlOperation operation, ControlReply* reply, std::vector<uint8_t>* payload) {
    const int fd = ControlConnect();
    if (fd < 0)
        return false;
    // All zero but the operation: inputLength 0 tells the host that no payload follows.
    ControlRequest request = {};
    request.operation = static_cast<uint32_t>(operation);
    // True means only that a complete reply arrived; whether the operation succeeded is in
    // reply->result.
    const bool answered = ControlExchange(fd, request, {}, reply, payload);
    close(fd);
    return answered;
}

bool NumberRead(const char* text, uint32_t* number) {
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    // Base 0 accepts the C prefixes: "0x10" is 16, "010" is 8 and "10" is 10.
    const unsigned long long value = strtoull(text, &end, 0);
    // end == text catches a text without digits, and *end catches trailing characters as in "12x".
    // The minus sign needs its own test because strtoull accepts it and negates the value in
    // unsigned arithmetic.
    if (errno != 0 || end == text || *end != '\0' || value > 0xFFFFFFFFull || text[0] == '-')
        return false;
    *number = static_cast<uint32_t>(value);
    return true;
}

// Appends to bytes, two digits to a byte: "0aff" adds 10 and 255. On a bad pair the bytes before
// it have already been added, so a caller must not use the vector after false.
bool HexRead(const std::string& text, std::vector<uint8_t>* bytes) {
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], '\0'};
        char* end = nullptr;
        const long value = strtol(pair, &end, 16);
        // strtol skips a leading space and takes a sign, so " f" and "+f" would pass the end test
        // alone; isxdigit refuses them. "0x" fails at the end test, since only its zero is read as
        // a number.
        if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0])))
            return false;
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

std::string Hex(const uint8_t* data, size_t size) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(pair, sizeof(pair), "%02x", data[i]);
        text += pair;
    }
    return text;
}

// The service's device; FvInvalidHandle (after saying why) when it is not there.
FvHandle DeviceOpen() {
    const FvHandle device = FvCreateFile(u"FVO0:", 0, 3, nullptr, 3, 0x80, 0);
    if (device == FvInvalidHandle)
        fprintf(stderr, "fvctl: the service's device FVO0: is not loaded\n");
    return device;
}

// Checks that a host answers, then opens the device; the exit code on failure.
int DeviceReach(FvHandle* device) {
    ControlReply reply;
    std::vector<uint8_t> payload;
    // The reply's content is not used; that one came is enough to tell a host without the device
    // from no host at all.
    if (!HostAsk(ControlOperation::HostInfo, &reply, &payload))
        return NoHost();
    *device = DeviceOpen();
    return *device == FvInvalidHandle ? ExitFailed : 0;
}

bool ConfigGet(FvHandle device, ServiceConfig* config) {
    uint32_t returned = 0;
    // A success with another byte count is a failure here as well, because config would not be
    // wholly filled.
    return FvDeviceIoControl(device, CtlGetConfig, nullptr, 0, config, sizeof(*config), &returned, nullptr) != 0 &&
           returned == sizeof(*config);
}

// The NAME=VALUE lines of HostStatus.
std::string StatusValue(const std::string& lines, const std::string& name) {
    // The equals sign belongs to the key, so a name cannot match a longer one that begins with it.
    // Keys are compared at line starts only, never inside a value. In "root=/srv\nuser=x" the
    // first line ends at 9, the search for "user" goes on at 10, and the value is the one
    // character at 15. A missing name and an empty value both give an empty string.
    const std::string key = name + "=";
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos)
            end = lines.size();
        if (lines.compare(at, key.size(), key) == 0)
            return lines.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return std::string();
}

// The service's connections, one line each; nothing when it does not tell.
void ConnectionsDescribe(FvHandle device, std::string* text) {
    // Room for the head and 256 entries; this also bounds what one status can print.
    std::vector<uint8_t> output(sizeof(ServiceConnectionsHead) + ConnectionsShown * sizeof(ServiceConnectionInfo));
    uint32_t returned = 0;
    if (FvDeviceIoControl(device, CtlConnections, nullptr, 0, output.data(), uint32_t(output.size()), &returned,
                          nullptr) == 0 ||
        returned < sizeof(ServiceConnectionsHead))
        return;
    ServiceConnectionsHead head;
    // Copied out, as are the entries below, because a byte buffer does not promise the alignment
    // of these structures.
    memcpy(&head, output.data(), sizeof(head));
    char line[512];
    snprintf(line, sizeof(line), "connections: %u (at most %u; refused at that cap: %u)\n", head.connections, head.most,
             head.refused);
    *text += line;
    // Stops at the listed count or at the last entry that lies wholly within the returned bytes,
    // whichever comes first, so a count larger than the data is not followed past it.
    for (uint32_t i = 0; i < head.listed && sizeof(head) + (i + 1) * sizeof(ServiceConnectionInfo) <= returned; ++i) {
        ServiceConnectionInfo info;
        memcpy(&info, output.data() + sizeof(head) + i * sizeof(info), sizeof(info));
        // Both texts are terminated here, so that printing them does not depend on the sender
        // having done it.
        info.peer[sizeof(info.peer) - 1] = '\0';
        info.activity[sizeof(info.activity) - 1] = '\0';
        std::string doing = info.activity[0] != '\0' ? info.activity : "idle";
        if (info.activity[0] != '\0') {
            doing += " " + std::to_string(info.objectBytes);
            // An object size of 0 leaves out the total: "100 bytes" after the activity's name,
            // where a size of 400 gives "100 of 400 bytes".
            if (info.objectSize != 0)
                doing += " of " + std::to_string(info.objectSize);
            doing += " bytes";
        }
        snprintf(line, sizeof(line), "  #%u %s, %u s, received %llu bytes, sent %llu bytes: %s\n", info.id, info.peer,
                 info.seconds, static_cast<unsigned long long>(info.received),
                 static_cast<unsigned long long>(info.sent), doing.c_str());
        *text += line;
    }
}

// The status as text and its exit code.
int StatusCompose(std::string* text) {
    ControlReply reply;
    std::vector<uint8_t> payload;
    // Without a host this is still a status, so "stopped" goes to the caller's text and NoHost's
    // message is not used.
    if (!HostAsk(ControlOperation::HostStatus, &reply, &payload)) {
        *text = "stopped\n";
        return ExitNoHost;
    }
    const std::string lines(payload.begin(), payload.end());
    uint32_t running = 0;
    const FvHandle device = FvCreateFile(u"FVO0:", 0, 3, nullptr, 3, 0x80, 0);
    if (device != FvInvalidHandle) {
        uint32_t returned = 0;
        // A service that does not answer counts as stopped, whatever the call left in running.
        if (FvDeviceIoControl(device, CtlStatus, nullptr, 0, &running, 4, &returned, nullptr) == 0)
            running = 0;
    }
    // Stopped with a reason, or running but unable to serve (no served
    // folder, no adapter): a failure.
    std::string problem = StatusValue(lines, running != 0 ? "folder" : "problem");
    // For a running service without folder trouble, the listener's problem is looked up next; for
    // a stopped one this repeats the same lookup.
    if (problem.empty())
        problem = StatusValue(lines, "problem");
    // Replaces whatever the host said, since without the device nothing else can be asked of the
    // service.
    if (device == FvInvalidHandle)
        problem = "the service's device FVO0: is not loaded; the host's log says why";
    *text = std::string(running != 0 ? "running" : "stopped") + (problem.empty() ? "" : ": " + problem) + "\n";
    const std::string used = StatusValue(lines, "transport");
    // The host sends "tcp ADDRESS:PORT" or "rfcomm"; the four characters cut off are "tcp " with
    // its space.
    if (used.compare(0, 4, "tcp ") == 0)
        *text += "transport: tcp on " + used.substr(4) +
                 "; the authentication and encryption options have no effect on TCP\n";
    else
        *text += "transport: " + used + "\n";
    const std::string address = StatusValue(lines, "address");
    if (running != 0 && !address.empty())
        *text += "listening: " + address + "\n";
    *text += "served folder: " + StatusValue(lines, "root") + "\n";
    *text += "host user: " + StatusValue(lines, "user") + "\n";
    if (device != FvInvalidHandle) {
        ConnectionsDescribe(device, text);
        FvCloseHandle(device);
    }
    // The problem text decides, not the running state: stopped without a reason gives 0, and
    // running with a reason gives 1.
    return problem.empty() ? 0 : ExitFailed;
}

int StatusRun() {
    std::string text;
    const int code = StatusCompose(&text);
    fputs(text.c_str(), stdout);
    return code;
}

// The status anew every second until the program is interrupted; on a
// terminal each picture replaces the last, elsewhere they follow one
// another, a blank line between them.
int StatusWatch() {
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    for (;;) {
        std::string text;
        // The exit code is dropped, so that watching goes on while the service or its host is down
        // and shows it when it returns.
        StatusCompose(&text);
        if (terminal)
            fputs("\033[H\033[2J", stdout);
        fputs(text.c_str(), stdout);
        if (!terminal)
            fputs("\n", stdout);
        // Output to a pipe or file is buffered in blocks; without the flush the pictures would be
        // held back over many sleeps.
        fflush(stdout);
        sleep(WatchSeconds);
    }
}

int ControlRun(uint32_t code, const char* name) {
    FvHandle device = FvInvalidHandle;
    const int reached = DeviceReach(&device);
    if (reached != 0)
        return reached;
    // Cleared so that the number reported below cannot be left over from an earlier call.
    FvSetLastError(0);
    const int result = FvDeviceIoControl(device, code, nullptr, 0, nullptr, 0, nullptr, nullptr);
    // Read before FvCloseHandle, which may set a last error of its own.
    const uint32_t error = FvGetLastError();
    FvCloseHandle(device);
    if (result == 0)
        return Fail(std::string(name) + " failed (last error " + std::to_string(error) + ")");
    return 0;
}

int ConfigRun(int argc, char** argv) {
    ServiceConfig changes = {};
    bool given[3] = {false, false, false};
    const char* const fields[3] = {"enabled", "encrypt", "authenticate"};
    // given, fields and slots share one index, and the tests of given[0] to given[2] below rely on
    // the same order.
    uint32_t* const slots[3] = {&changes.enabled, &changes.encrypt, &changes.authenticate};
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        bool known = false;
        for (int f = 0; f < 3 && equals != std::string::npos; ++f) {
            // The whole name must match: "enc=1" compares "enc" with "encrypt" and fails. A value
            // that is not a number leaves known false too, which ends in the usage message before
            // the host has been contacted. When a setting is named twice, the last value counts.
            if (argument.compare(0, equals, fields[f]) == 0 && NumberRead(argv[i] + equals + 1, slots[f])) {
                given[f] = true;
                known = true;
            }
        }
        if (!known)
            return UsageFail();
    }
    FvHandle device = FvInvalidHandle;
    const int reached = DeviceReach(&device);
    if (reached != 0)
        return reached;
    ServiceConfig config = {};
    if (!ConfigGet(device, &config)) {
        FvCloseHandle(device);
        return Fail("CtlGetConfig failed: the service's registry key is missing or unreadable");
    }
    // CtlSetConfig takes all three values at once, so the given ones are laid over those just
    // read. With 1, 0, 0 stored, "encrypt=1" sends 1, 1, 0; sending changes itself would reset the
    // settings that were not named.
    if (given[0] || given[1] || given[2]) {
        if (given[0])
            config.enabled = changes.enabled;
        if (given[1])
            config.encrypt = changes.encrypt;
        if (given[2])
            config.authenticate = changes.authenticate;
        uint32_t returned = 0;
        if (FvDeviceIoControl(device, CtlSetConfig, &config, sizeof(config), nullptr, 0, &returned, nullptr) == 0) {
            FvCloseHandle(device);
            return Fail("CtlSetConfig failed: the configuration could not be stored");
        }
        // Read again so that the line printed shows what the service now reports, not what was
        // sent.
        if (!ConfigGet(device, &config)) {
            FvCloseHandle(device);
            return Fail("CtlGetConfig failed after the change");
        }
    }
    FvCloseHandle(device);
    printf("enabled=%u encrypt=%u authenticate=%u\n", config.enabled, config.encrypt, config.authenticate);
    return 0;
}

int IoctlRun(int argc, char** argv) {
    uint32_t code = 0;
    if (argc < 1 || !NumberRead(argv[0], &code))
        return UsageFail();
    std::vector<uint8_t> input;
    uint32_t outputLength = 0;
    bool inputGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Each option takes the argument after it, hence the second step of i. An option at the
        // end without its value fails the i + 1 test and falls through to the usage message.
        // Repeated --in options join their bytes, while a repeated --out replaces the length.
        if (option == "--in" && i + 1 < argc && HexRead(argv[i + 1], &input)) {
            inputGiven = true;
            ++i;
        } else if (option == "--out" && i + 1 < argc && NumberRead(argv[i + 1], &outputLength) &&
                   outputLength <= ControlPayloadLimit) {
            ++i;
        } else {
            return UsageFail();
        }
    }
    FvHandle device = FvInvalidHandle;
    const int reached = DeviceReach(&device);
    if (reached != 0)
        return reached;
    std::vector<uint8_t> output(outputLength);
    uint32_t returned = 0;
    FvSetLastError(0);
    // Without --in the input address is null, and without room for output so is the output
    // address; the host is told of a missing address separately from a length.
    const int result = FvDeviceIoControl(device, code, inputGiven ? input.data() : nullptr,
                                         static_cast<uint32_t>(input.size()),
                                         outputLength > 0 ? output.data() : nullptr, outputLength, &returned, nullptr);
    const uint32_t error = FvGetLastError();
    FvCloseHandle(device);
    // The count comes from the service and may exceed the room given. With --out 4 and a count of
    // 16, the line says returned=16 but shows four bytes.
    const size_t shown = returned < outputLength ? returned : outputLength;
    printf("result=%d lasterror=%u returned=%u out=%s\n", result, error, returned, Hex(output.data(), shown).c_str());
    // A refused call was still carried out and printed, so the exit code is 0; a script must look
    // at result= in the line.
    return 0;
}

int RecordsRun() {
    ControlReply reply;
    std::vector<uint8_t> payload;
    if (!HostAsk(ControlOperation::Records, &reply, &payload))
        return NoHost();
    size_t at = 0;
    // Each record is two 32-bit numbers, handle and length, followed by its bytes. A payload of 20
    // bytes whose first length is 12 moves at from 0 to 8 and then to 20, which ends the loop.
    while (at + 8 <= payload.size()) {
        uint32_t head[2];
        memcpy(head, payload.data() + at, sizeof(head));
        at += sizeof(head);
        // Compared with the bytes that are left, as at never exceeds the size and the subtraction
        // cannot wrap. A record that is cut short ends the listing.
        if (head[1] > payload.size() - at)
            break;
        printf("%08x %s\n", head[0], Hex(payload.data() + at, head[1]).c_str());
        at += head[1];
    }
    return 0;
}

int ActivateRun() {
    // Does not go through DeviceReach, which would stop with "no host" although this command may
    // be run to start one.
    const FvHandle device = FvActivateService(u"fvobexsvc", 0);
    // Failure is 0 here, unlike FvCreateFile, which returns FvInvalidHandle.
    if (device == 0)
        return Fail("the service fvobexsvc could not be activated (last error " +
                    std::to_string(FvGetLastError()) + ")");
    FvCloseHandle(device);
    return 0;
}

// Asks the host to end and waits until it has: its end closes the connection.
int ShutdownRun() {
    const int fd = ControlConnect();
    if (fd < 0)
        return NoHost();
    ControlRequest request = {};
    request.operation = static_cast<uint32_t>(ControlOperation::Shutdown);
    ControlReply reply;
    std::vector<uint8_t> payload;
    if (!ControlExchange(fd, request, {}, &reply, &payload)) {
        close(fd);
        return Fail("the host did not answer the shutdown request");
    }
    uint8_t byte = 0;
    // Bytes that still arrive are dropped; the loop ends when a receive fails, so it has no time
    // limit of its own.
    while (SocketReceiveAll(fd, &byte, 1)) {
    }
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int answered = ProgramConventionsAnswer(argc, argv, "fvctl", Help);
    if (answered != ProgramNotAnswered)
        return answered;
    if (argc < 2)
        return UsageFail();
    const std::string command = argv[1];
    // Commands without arguments insist on this, so a stray word leads to the usage message at the
    // end and does not go unnoticed.
    const bool bare = argc == 2;
    if (command == "status" && bare)
        return StatusRun();
    if (command == "status" && argc == 3 && strcmp(argv[2], "--watch") == 0)
        return StatusWatch();
    if (command == "start" && bare)
        return ControlRun(CtlStart, "CtlStart");
    if (command == "stop" && bare)
        return ControlRun(CtlStop, "CtlStop");
    if (command == "restart" && bare)
        return ControlRun(CtlRestart, "CtlRestart");
    // May have no arguments: ConfigRun then gets a count of 0 and prints the settings without
    // changing them.
    if (command == "config")
        return ConfigRun(argc - 2, argv + 2);
    if (command == "ioctl")
        return IoctlRun(argc - 2, argv + 2);
    if (command == "records" && bare)
        return RecordsRun();
    if (command == "activate" && bare)
        return ActivateRun();
    if (command == "shutdown" && bare)
        return ShutdownRun();
    return UsageFail();
}
