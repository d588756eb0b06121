/*
 * Turns error numbers into text from two constant tables, one for the program's own codes and one
 * for the service manager's numbers. FindText searches both by halving, so their order is checked
 * at compile time. DllErrorMessage uses the first table and falls back to printing the number
 * itself; SystemErrorMessage uses the second and falls back to the runtime library's errno text.
 * Both write into the caller's buffer and leave it terminated whenever it has at least one byte.
 */
#include "common/runtime/error_messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/log/platform_log.h"
#include "platform/paths/qel_paths.h"
#include "platform/sockets/wsa_errors.h"

// The path mapping sits below the runtime and raises its refusals with a
// constant of its own: it must be the system's parameter code.
static_assert(QEL_PATHS_ERR_INVALID_PARAMETER == QEL_ERR_INVALID_PARAMETER);

namespace {

// Both tables share this row type, so one order check and one search serve them both.
struct MessageRow {
  // The search key. In kMessages it must have its raising-site nibble clear, because the lookup
  // clears that nibble first and a row stored with one could not be found.
  QelErrorCode code;
  // Points to a string literal, so a text handed out by FindText stays valid for the life of the
  // process and is not freed.
  const char* text;
};

// Sorted by code: looked up by binary search. Codes with constant names are
// given by them (the public header defines the values); the internal codes
// (0x23201000 and up) have none.
constexpr MessageRow kMessages[] = {
    {QEL_ERR_NONE, "No error"},
    {QEL_ERR_RESOURCES, "HW resource error"},
    {QEL_ERR_IO, "HW I/O Error"},
    {QEL_ERR_INVALID_IO_PARAMETER, "HW I/O error"},
    {QEL_ERR_INVALID_HANDLE, "Invalid handle"},
    {QEL_ERR_INVALID_DEVICE, "Invalid device number"},
    {QEL_ERR_INVALID_COEFFICIENT, "Invalid calibration coefficient. Value must be between 0.5 and 1.5"},
    {QEL_ERR_INVALID_SERVICE_REQUEST, "Internal operation encountered an invalid service request"},
    {QEL_ERR_USB_NOT_OPENED, "USB device handle has not been opened"},
    {QEL_ERR_CHANNEL_CLOSED, "The target channel has been closed"},
    {QEL_ERR_MISSING_CONFIG, "Unable to load configuration from flash"},
    {QEL_ERR_CONFIG_INCOMPATIBLE, "Configuration does not match the detected hardware"},
    {QEL_ERR_CONFIG_MISMATCH, "Service and DLL configurations are incompatible"},
    {QEL_ERR_PARAM_OUT_OF_RANGE, "Parameter out of range"},
    {QEL_ERR_INVALID_SAMPLE_RATE, "The selected sample rate is not supported by this array"},
    {QEL_ERR_BLOCKSIZE_MISMATCH, "Parameters must match the current blocksize"},
    {QEL_ERR_FLASH_FORMAT_UNKNOWN, "Unknown flash configuration format"},
    {QEL_ERR_FLASH_FORMAT_INCOMPATIBLE, "This Array requires an earlier version of QelAccess to perform this operation."},
    {QEL_ERR_INVALID_NULL_POINTER, "Application has passed an invalid NULL pointer to a QelApi function"},
    {QEL_ERR_INVALID_PARAMETER, "Invalid parameter"},
    {QEL_ERR_SERIES_NOT_SUPPORTED, "Function not supported in this device series"},
    {QEL_ERR_UNKNOWN, "Unknown error: refer to EventViewer"},
    {QEL_ERR_DISCONNECTED, "Device is not connected or is uninitialized"},
    {QEL_ERR_WRITE_TIMEOUT, "Timeout while writing"},
    {QEL_ERR_FLASH_READ_TIMEOUT, "Unable to read all requested data from flash"},
    {QEL_ERR_FLUSH_TIMEOUT, "Timeout while flushing"},
    {QEL_ERR_INIT_REG_READ, "Unable to read registers during initialization"},
    {QEL_ERR_NOT_CLOSED, "Device is already open"},
    {QEL_ERR_NOT_FOUND, "Hardware not detected"},
    {QEL_ERR_NOT_OPENED, "Device has not been opened"},
    {QEL_ERR_READ_TIMEOUT, "Timeout while reading"},
    {QEL_ERR_REGISTER_READ_FAIL, "Unable to read register value"},
    {QEL_ERR_UNABLE_TO_WRITE, "Unable to write data to Array"},
    {QEL_ERR_RAW_DATA_ERROR, "An error in the USB data stream has prevented the data from being interpreted correctly"},
    {QEL_ERR_DEVICE_IN_USE, "Device is being used by another application"},
    {QEL_ERR_UNKNOWN_SYSTEM, "Unhandled exception"},
    {QEL_ERR_RESPONSE_TIMEOUT, "Timeout while waiting for response from last API call"},
    {QEL_ERR_QEL_NOT_AVAIL, "Cannot establish communication with QEL"},
    {QEL_ERR_USB_NOT_CONNECTED, "USB cable is not connected"},
    {QEL_ERR_QEL_POWER_OFF, "Device power has been turned off"},
    {QEL_ERR_QEL_NOT_LOADED, "Array configuration has not been loaded"},
    {QEL_ERR_NOT_CALIBRATED, "Calibrated results are requested but coefficients are not available"},
    {QEL_ERR_CAMERA_NOT_OPENED, "Cannot access the target camera"},
    {QEL_ERR_CAMERA_ASYNC_NOT_ALLOWED, "Cannot capture images asynchronously with FramesPerImage > 0"},
    {QEL_ERR_CAMERA_NOT_ENABLED, "The camera is not enabled"},
    {QEL_ERR_FUNCTION_OBSOLETE, "Function is obsolete. Revert to earlier API or update application."},
    {QEL_ERR_SERVICE_UNKNOWN, "QelService has encountered an unknown error"},
    {QEL_ERR_BAD_SERVICE_COMM, "Unable to communicate with QelService"},
    {QEL_ERR_BAD_DLL_MESSAGE, "QelService received an incomplete message from the DLL"},
    {QEL_ERR_BAD_SERVICE_MESSAGE, "The QelApi DLL received an invalid, or out-of-sequence message from QelService"},
    {QEL_ERR_DLL_MESSAGE_NOT_SENT, "The QelApi DLL was unable to send a message to QelService"},
    {QEL_ERR_SERVICE_MESSAGE_NOT_SENT, "QelService was unable to send a message to the QelApi DLL"},
    {QEL_ERR_BAD_SERVICE, "Unable to connect to QelService"},
    {QEL_ERR_SERVICE_UNAVAILABLE, "QelService is stopped or is unavailable"},
    {QEL_ERR_IO_ACTIVE, "Operation not possible while I/O is active"},
    {QEL_ERR_IO_NOT_ACTIVE, "Operation not possible when I/O is idle"},
    {QEL_ERR_BUFFER_TOO_SMALL, "The buffer supplied is too small for the data to be read"},
    {QEL_ERR_IMAGE_BUFFER_OVERFLOW, "Image too large for comm channel - see event viewer"},
    {QEL_ERR_DATA_OVERFLOW, "Data overflow."},
    {QEL_ERR_SERVICE_CONNECT_TIMEOUT, "Unable to connect QelApi DLL to QelService"},
    {QEL_ERR_SERVICE_DISCONNECT_TIMEOUT, "Unable to disconnect QelApi DLL from QelService"},
    {QEL_ERR_UNABLE_TO_OPEN_LOGFILE, "Unable to open logfile(s)"},
    {QEL_ERR_UNABLE_TO_OPEN_CONFIG, "Unable to open or create configuration file"},
    {QEL_ERR_BAD_PATH, "Unable to create directory. Check Event Viewer for target path"},
    {QEL_ERR_LOGGING_ACTIVE, "Operation not possible while logging is active"},
    {QEL_ERR_BAD_SOURCE_FILE, "Unable to open data source file"},
    {0x23201001u, "Device is already open"},
    {0x23201003u, "Default case entered. Coding error. See event log for details."},
    {0x23201004u, "Only one device allowed during initialization"},
    {0x23201005u, "Device is already initialized. Cannot re-initialize without reprogramming"},
    {0x23201007u, "Attempt to initialize wrong number of microphones"},
    {0x23202201u, "Too much configuration data for one block"},
    {0x23202202u, "Not enough data for the intended configuration block"},
    {0x23202205u, "Target configuration name is too long"},
    {0x23202206u, "Unknown config block. May need to reinitialize with new DLL"},
    {0x23202303u, "Unable to write to flash"},
    {0x23202307u, "Illegal flash address"},
    {0x23202310u, "Flash erase failed"},
    {0x23202311u, "Flash write operation failed. Contents do not match the written data."},
    {0x2320231Cu, "Invalid blocksize or microphone count"},
    {0x2320231Du, "Factory calibration exists. Must reprogram to install new coefficients."},
    {0x23202323u, "Issue with camera calibration"},
    {0x23202402u, "Unable to write the configuation XML to QelService"},
    {0x23202410u, "Internal operation encountered an invalid channel ID"},
    {0x23202422u, "Unable to connect service to QelApi DLL"},
    {0x23202440u, "QelService has encountered an error and is resetting communications"},
    {0x23203000u, "Error with low-level USB operation. See error log for details."},
};

// Runs at compile time on the table itself; the array reference keeps the row count N, so no
// separate length can get out of step.
template <size_t N>
constexpr bool IsSorted(const MessageRow (&rows)[N]) {
  // Starts at 1 because each step looks back at row i - 1; a table of one row passes without a
  // comparison.
  for (size_t i = 1; i < N; ++i) {
    // Equal codes fail as well as descending ones: the search stops at the first match, so the
    // text of a second row with the same code would never be shown.
    if (rows[i - 1].code >= rows[i].code) return false;
  }
  return true;
}
// A row put in the wrong place stops the build here; otherwise the search could step past it and
// report a listed code as unknown.
static_assert(IsSorted(kMessages), "message table must be sorted by code");
// Pins the number of rows, so one dropped or added by accident stops the build. Change this number
// together with the table.
static_assert(std::size(kMessages) == 87);

// The service manager's own error numbers keep their Windows values: none of
// them is an errno that the system's calls report (errno 120 is EISNAM, of
// named-type files; errno values stop below 1000). Sorted by code.
constexpr MessageRow kServiceManagerMessages[] = {
    {120, "This function is not supported on this system."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1056, "An instance of the service is already running."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1063, "The service process could not connect to the service controller."},
    {1067, "The process terminated unexpectedly."},
    {1073, "The specified service already exists."},
    {1083, "The executable program that this service is configured to run in does not implement the service."},
};
// The number of rows is not pinned for this table; a new row only has to keep the ascending order.
static_assert(IsSorted(kServiceManagerMessages), "service manager table must be sorted by code");

// The text of a row of a sorted table, or nullptr.
template <size_t N>
const char* FindText(const MessageRow (&rows)[N], QelErrorCode code) {
  const auto* end = std::end(rows);
  // Finds the first row whose code is not below the one wanted, which is not yet a match: in the
  // service manager table 1055 stops at the row for 1056.
  const auto* it = std::lower_bound(std::begin(rows), end, code,
                                    [](const MessageRow& row, QelErrorCode c) { return row.code < c; });
  // The end test has to come first, since a code above the last row gives end, which must not be
  // dereferenced. The equality test then turns a near miss such as 1055 into nullptr.
  return (it != end && it->code == code) ? it->text : nullptr;
}

// Copies at most size - 1 characters and the terminating zero.
void CopyCut(const char* text, char* buffer, size_t size) {
  // With a size of 0, size - 1 below would wrap round to the largest size_t and the whole text
  // would be copied.
  if (buffer == nullptr || size == 0) return;
  // One byte is kept back for the terminating zero: "No error" has 8 characters, so a buffer of 8
  // receives "No erro" and the zero at index 7.
  const size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

}  // namespace

// Clearing the site here lets one row serve an error wherever it was raised. Callers must be ready
// for nullptr, which is how an unlisted code is reported.
const char* QelErrorMessageText(QelErrorCode code) { return FindText(kMessages, QelErrorWithoutSite(code)); }

// The two outcomes treat a short buffer differently: a listed text is cut to fit, while the
// fallback is written whole or not at all, so a shortened number can't be mistaken for another
// code.
void DllErrorMessage(QelErrorCode code, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  if (const char* text = QelErrorMessageText(code)) {
    CopyCut(text, buffer, size);
    return;
  }
  // A text that does not fit leaves an empty string and nothing else behind.
  char text[40];
  // Prints the code as passed, site nibble included. Eight hex digits make 31 characters and a
  // zero, so the local array of 40 holds the longest result.
  const int n = std::snprintf(text, sizeof text, "Unknown error (code=0x%X)", static_cast<unsigned>(code));
  // The count n leaves out the terminating zero, hence >= and not >: a text of 31 characters needs
  // a size of 32, and a size of 31 gives the empty string. A negative n is a formatting failure
  // and ends the same way.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buffer[0] = '\0';
    return;
  }
  // The extra byte copies the terminating zero along with the text.
  std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
}

std::string QelRuntimeErrorText(int errnum) { return QelPlatformErrnoText(errnum); }

// Unlike DllErrorMessage, this looks the code up whole, with no nibble cleared, since platform
// numbers carry no raising site.
void SystemErrorMessage(QelErrorCode code, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  // The service manager's table is asked before any conversion, so 1062 gets its own text here and
  // is never treated as a socket or errno number.
  if (const char* text = FindText(kServiceManagerMessages, code)) {
    CopyCut(text, buffer, size);
    return;
  }
  // Other platform errors are errno values, and socket errors their Windows
  // numbers.
  const int errnum = QelErrnoFromWsa(static_cast<int>(code));
  // The temporary string lives until the end of this statement, so its characters are still there
  // while CopyCut reads them.
  CopyCut(QelRuntimeErrorText(errnum).c_str(), buffer, size);
}
