#pragma once
// The simulated phone's data service: a small living system (processes, threads, tasks, window
// groups, installed applications, a clipboard) that answers the PC's data requests with replies
// as the companion application writes them, and acts on the task and application requests.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace phonesim {

using Bytes = std::vector<uint8_t>;

struct SimProcess {
    int64_t id = 0;
    std::u16string name;
    std::u16string file;
    int32_t priority = 0;
    uint32_t uid = 0;
};

struct SimThread {
    int64_t id = 0;
    std::u16string name;
    int64_t processId = 0;
    uint64_t cpuMicros = 0;
    int32_t priority = 0;
    uint32_t uid = 0;
};

struct SimTask {
    int32_t windowGroupId = 0;
    std::u16string name;   // the name of its thread
    int64_t threadId = 0;
    int64_t processId = 0;
    uint32_t uid = 0;
    uint8_t windowAttributes = 0x10;
    std::u16string file;
};

struct SimApplication {
    uint32_t uid = 0;
    std::u16string caption;
    std::u16string longCaption;
    std::u16string fullName;
    uint32_t attributes = 0;
    uint32_t embeddability = 0;
    bool hidden = false;
};

// A decoded request of the PC.
struct SimDataRequest {
    uint32_t command = 0;
    uint8_t flags = 0;
    Bytes payload;
};
// body: the message bytes after the type byte.
std::optional<SimDataRequest> ParseSimDataRequest(const Bytes& body);

class SimPhoneData {
public:
    SimPhoneData();

    // Answers one request (message bytes after the type byte): the reply frames to send, none for
    // actions and unknown commands.
    std::vector<Bytes> Answer(const Bytes& requestBody);

    const std::vector<SimTask>& Tasks() const { return tasks_; }
    const std::vector<SimProcess>& Processes() const { return processes_; }
    const std::vector<SimThread>& Threads() const { return threads_; }
    const std::vector<SimApplication>& Applications() const { return apps_; }
    int32_t FocusedGroup() const { return focused_; }
    const std::u16string& Clipboard() const { return clipboard_; }
    void SetClipboard(const std::u16string& text) { clipboard_ = text; }
    // URLs the PC asked to open, with the browser it named.
    const std::vector<std::pair<uint32_t, std::string>>& OpenedUrls() const { return urls_; }
    // Replies larger than this go out compressed.
    static constexpr size_t kCompressAbove = 2048;

private:
    Bytes Reply(uint32_t command, const Bytes& body) const;
    Bytes TasksBody() const;
    Bytes WindowGroupsBody() const;
    Bytes ProcessesBody() const;
    Bytes ThreadsBody() const;
    Bytes ApplicationsBody() const;
    void StartApplication(uint32_t uid);
    void EndTask(uint32_t uid, const std::u16string& name);
    void Focus(uint32_t uid, const std::u16string& name, bool front);
    // Time passes a little with every list asked for.
    void Tick();

    std::vector<SimProcess> processes_;
    std::vector<SimThread> threads_;
    std::vector<SimTask> tasks_;
    std::vector<SimApplication> apps_;
    int32_t focused_ = 0;
    int32_t default_ = 0;
    int32_t nextGroup_ = 100;
    int64_t nextId_ = 1000;
    std::u16string clipboard_ = u"Hello from the phone";
    std::vector<std::pair<uint32_t, std::string>> urls_;
};

}  // namespace phonesim
