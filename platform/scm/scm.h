// Service control manager for Linux: the Win32 service calls that the
// service program and its command line use, with the Windows constant values
// and error numbers.
//
// Registrations live in $QEL_ROOT/scm/services/<name>/ (files "config" and
// "failure_actions"). A running service's dispatcher serves controls on the
// Unix socket $QEL_ROOT/scm/run/<name>.sock (mode 0660) and publishes every
// status report in $QEL_ROOT/scm/run/<name>.status, so a status query never
// waits for a control handler that is busy. It holds an exclusive lock on
// run/<name>.lock while it runs: a query finds a service whose process has
// gone as stopped.
//
// A program becomes a service by being started with QEL_SCM_SERVICE naming
// its service (its command-line arguments stay its own); the start
// arguments come in QEL_SCM_ARGS, one per line. Started without
// QEL_SCM_SERVICE, the dispatcher fails with 1063 as on Windows when a
// service program is started by hand. SIGTERM and SIGINT become a STOP
// control. Failure actions are stored, never applied: nothing restarts a
// service here.
//
// Every call that fails returns its failure value (0 / null) and sets the
// calling thread's last error (platform/kernel/last_error.h).
#pragma once

#include "platform/kernel/last_error.h"
#include "platform/kernel/win_types.h"

// Service types, start types, error control.
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;
inline constexpr DWORD SERVICE_ERROR_IGNORE = 0;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;

// Service states.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

// Controls. User-defined controls are 128 to 255.
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr DWORD SERVICE_CONTROL_POWEREVENT = 13;
inline constexpr DWORD SERVICE_USER_CONTROL_FIRST = 128;
inline constexpr DWORD SERVICE_USER_CONTROL_LAST = 255;

// Controls a service accepts (SERVICE_STATUS::dwControlsAccepted).
inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;
inline constexpr DWORD SERVICE_ACCEPT_POWEREVENT = 0x40;

// Power events (event type of SERVICE_CONTROL_POWEREVENT).
inline constexpr DWORD PBT_APMSUSPEND = 4;
inline constexpr DWORD PBT_APMRESUMESUSPEND = 7;

// Access rights of the manager handle.
inline constexpr DWORD SC_MANAGER_CONNECT = 0x1;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x2;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

// Access rights of a service handle.
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x1;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x2;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x4;
inline constexpr DWORD SERVICE_START = 0x10;
inline constexpr DWORD SERVICE_STOP = 0x20;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x40;
inline constexpr DWORD SERVICE_INTERROGATE = 0x80;
inline constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x100;
inline constexpr DWORD DELETE = 0x10000;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// ChangeServiceConfig2A levels.
inline constexpr DWORD SERVICE_CONFIG_FAILURE_ACTIONS = 2;
inline constexpr DWORD SERVICE_CONFIG_FAILURE_ACTIONS_FLAG = 4;

// Error numbers of the service manager.
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
inline constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
inline constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, LPSTR* argv);
struct SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

enum SC_ACTION_TYPE : DWORD { SC_ACTION_NONE = 0, SC_ACTION_RESTART = 1, SC_ACTION_REBOOT = 2, SC_ACTION_RUN_COMMAND = 3 };
struct SC_ACTION {
  SC_ACTION_TYPE Type;
  DWORD Delay;  // ms
};
struct SERVICE_FAILURE_ACTIONSA {
  DWORD dwResetPeriod;  // s
  LPSTR lpRebootMsg;
  LPSTR lpCommand;
  DWORD cActions;
  SC_ACTION* lpsaActions;
};
struct SERVICE_FAILURE_ACTIONS_FLAG {
  BOOL fFailureActionsOnNonCrashFailures;
};

// Opaque handles.
struct QelScmHandle;
using SC_HANDLE = QelScmHandle*;
struct QelScmStatusHandle;
using SERVICE_STATUS_HANDLE = QelScmStatusHandle*;

// --- Service side ---

// Runs the dispatcher on the calling thread: starts the service-main function
// of the table entry that QEL_SCM_SERVICE names on a thread of its own, with
// argv = { name, start arguments }, and serves controls until the service
// reports SERVICE_STOPPED. Fails with 1063 without QEL_SCM_SERVICE or a
// matching entry, 1060 when the service is not registered, 1056 when it runs
// already; when the service-main function returns without registering a
// control handler, with the error it left as its last error.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable);

// Registers the control handler of the service that this process's
// dispatcher runs (1083 for another name or without a dispatcher).
// Controls are handled on the dispatcher's thread, one at a time.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR serviceName, LPHANDLER_FUNCTION_EX handler, LPVOID context);

// Publishes a status report.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

// Test hook: called with every status report accepted by SetServiceStatus in
// this process (on the reporting thread). nullptr removes it.
using QelScmStatusHook = void (*)(const SERVICE_STATUS& status, void* context);
void QelScmSetStatusHook(QelScmStatusHook hook, void* context);

// --- Manager side ---

// Only the local manager exists: machineName must be null or empty.
SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);

// Registers a service (1073 when it exists). Names are 1 to 256 characters
// without '/', '\' or control characters and not "." or ".."; the texts
// stored must be free of line breaks. The password is never stored.
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCSTR binaryPathName,
                         LPCSTR loadOrderGroup, LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                         LPCSTR password);

// Opens a registered service (1060 when it is not).
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);

// Levels SERVICE_CONFIG_FAILURE_ACTIONS and SERVICE_CONFIG_FAILURE_ACTIONS_FLAG.
BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, LPVOID info);

// Sends a control to the running service and waits up to 30 s for its
// handler's answer (1053 after that). 1062 when the service does not run,
// 1061 while it is pending, 1052 for a control it does not take; a handler
// answer of 120 is reported as 1052, any other nonzero answer as itself.
// The service's status is returned whenever the service answered.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);

// The service's last published status, read without its dispatcher. A
// service whose process ended without reporting stopped reads as stopped
// with exit code 1067.
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);

// Removes the registration at once; a running instance runs on.
BOOL DeleteService(SC_HANDLE service);

BOOL CloseServiceHandle(SC_HANDLE handle);
