#include "protocol/device/TransferFailure.hpp"

#include <system_error>

namespace quillmoor::TransferFailure {

FileError fileError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileError& failure) {
        return failure;
    } catch (const std::system_error& failure) {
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
