#include "protocol/device/TransferFailure.hpp"

#include <system_error>

namespace quillmoor::TransferFailure {
namespace {
constexpr const char* linksNotFollowed = "links are not followed";
} // namespace

FileError fileError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileError& failure) {
        return failure;
    } catch (const std::system_error& failure) {
        // Nothing here follows a link: meeting one is what the system calls a loop.
        if (failure.code() == std::errc::too_many_symbolic_link_levels) return {FileError::Code::other, linksNotFollowed};
        return {FileError::Code::other, failure.code().message()};
    } catch (const std::exception& failure) {
        return {FileError::Code::other, failure.what()};
    } catch (...) {
        return {FileError::Code::other, "unknown error"};
    }
}

std::string linkLine(const std::string& name) { return name + ": links are not copied"; }

void checkNotStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw FileError(FileError::Code::cancelled, "Cancelled.");
}

} // namespace quillmoor::TransferFailure
