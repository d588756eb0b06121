/*
 * Gives the service process its log file path, its syslog facility and its build side.
 */
#include "common/runtime/log.h"
#include "common/runtime/qel_version.h"
#include "platform/eventlog/event_log.h"

const QelLogIdentity gQelLogIdentity = {
    "C:\\Program Files\\Orvane\\QelAccess\\Logfiles\\qelsvc.log",
    QEL_SYSLOG_FACILITY_DAEMON,
};

const QelBuildSide gQelBuildSide = QelBuildSide::Service;
