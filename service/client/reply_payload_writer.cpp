#include "service/client/reply_payload_writer.h"

#include <algorithm>

#include "common/runtime/log.h"
#include "common/runtime/qel_time.h"
#include "common/channel/service_message.h"
#include "service/client/service_dll_interface.h"

namespace {
// A channel that took nothing is offered the piece again after this pause.
constexpr int kRetryPauseMs = 1;
}  // namespace

void QelWriteReplyPayload(const QelPieceWrite& write, const uint8_t* data, uint32_t length) {
  const uint64_t deadline = GetTickCount64Ms() + QEL_REPLY_PAYLOAD_LIMIT_MS;
  uint32_t done = 0;
  while (done < length && GetTickCount64Ms() < deadline) {
    const uint32_t piece = std::min(length - done, QEL_REPLY_PIECE_BYTES);
    // A channel never reports more than it was offered.
    const uint32_t taken = std::min(write(data + done, piece), piece);
    done += taken;
    if (taken == 0) SleepMs(kRetryPauseMs);
  }
  if (done < length) {
    LogErrorMessage("Timeout while writing message data. Remaining bytes to write = ", length - done);
    QelThrow(QEL_ERR_REPLY_PAYLOAD_TIMEOUT);
  }
}
