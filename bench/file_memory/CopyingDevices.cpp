#include "bench/file_memory/CopyingDevices.hpp"

#include "bench/DeviceLines.hpp"
#include "bench/soak/FilesClient.hpp"
#include "protocol/streams/FileStreamSource.hpp"
#include "protocol/streams/StreamSink.hpp"
#include "testing/DeviceKeys.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoor::bench {

namespace {

/// Far longer than pairing or a copy take on a loaded machine.
constexpr auto copierPatience = std::chrono::seconds(600);

struct CopierOptions {
    std::uint16_t port = 0;
    std::string pipe;
    std::string file;
    std::string uploadFolder;
};

/// Counts what arrives and keeps none of it, so that many downloads at once cost this process nothing.
class DiscardingSink final : public StreamSink {
public:
    void write(ByteView bytes) override { received_ += bytes.size(); }
    std::uint64_t received() const { return received_; }

private:
    std::atomic<std::uint64_t> received_ = 0;
};

struct CopyingDevice {
    testing::DeviceKeys keys;
    FilesClient client;
};

template <class T>
T awaitCopy(std::future<T>& future, const char* what) {
    if (future.wait_for(copierPatience) != std::future_status::ready) throw std::runtime_error(std::string(what) + " never ended");
    return future.get();
}

std::string readLine(std::ifstream& pipe) {
    std::string line;
    if (!std::getline(pipe, line)) throw std::runtime_error("the pipe closed");
    return line;
}

void downloadAll(std::span<const std::unique_ptr<CopyingDevice>> devices, const CopierOptions& options) {
    const auto size = std::filesystem::file_size(options.file);
    std::vector<std::shared_ptr<DiscardingSink>> sinks;
    std::vector<std::future<FileEntry>> downloads;
    for (const auto& device : devices) {
        sinks.push_back(std::make_shared<DiscardingSink>());
        downloads.push_back(device->client.files->download(options.file, sinks.back(), 0, [](std::uint64_t) {}));
    }
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        awaitCopy(downloads[i], "a download");
        if (sinks[i]->received() != size) throw std::runtime_error("a download came short");
    }
}

void uploadAll(std::span<const std::unique_ptr<CopyingDevice>> devices, const CopierOptions& options) {
    const auto size = std::filesystem::file_size(options.file);
    std::vector<std::future<FileEntry>> uploads;
    for (std::size_t i = 0; i < devices.size(); ++i)
        uploads.push_back(devices[i]->client.files->upload(
            std::make_shared<FileStreamSource>(options.file), size,
            (std::filesystem::path(options.uploadFolder) / ("upload-" + std::to_string(i) + ".bin")).string(),
            std::nullopt, std::nullopt, true, false, [](std::uint64_t) {}));
    for (auto& upload : uploads) {
        const FileEntry stored = awaitCopy(upload, "an upload");
        if (!stored.size || *stored.size != size) throw std::runtime_error("an upload was stored short");
    }
}

/// Every device's file down and back up, all at once.
void copyAll(std::span<const std::unique_ptr<CopyingDevice>> devices, const CopierOptions& options) {
    downloadAll(devices, options);
    uploadAll(devices, options);
}

CopierOptions parse(int argc, char** argv) {
    if (argc != 6) throw std::invalid_argument("--copiers needs port, pipe, file and upload folder");
    return {std::uint16_t(std::stoi(argv[2])), argv[3], argv[4], argv[5]};
}

} // namespace

int CopyingDevices::runInChild(int argc, char** argv) {
    return sayingFailures([&] {
        const CopierOptions options = parse(argc, argv);
        std::ifstream pipe(options.pipe);
        std::vector<std::unique_ptr<CopyingDevice>> devices;
        for (std::string command = readLine(pipe); command != "go"; command = readLine(pipe)) {
            if (command.starts_with("pair ")) {
                auto device = std::make_unique<CopyingDevice>();
                device->client = FilesClient::open(options.port, device->keys, command.substr(5), copierPatience);
                devices.push_back(std::move(device));
                say("paired " + std::to_string(devices.size()));
            } else if (command == "warm up" && !devices.empty()) {
                copyAll(std::span(devices).first(1), options);
                say("warmed up");
            } else {
                throw std::runtime_error("the pipe said " + command);
            }
        }
        const auto started = std::chrono::steady_clock::now();
        copyAll(devices, options);
        for (const auto& device : devices) device->client.route->close();
        char line[64];
        std::snprintf(line, sizeof line, "copied %.3f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        say(line);
    });
}

} // namespace quillmoor::bench
