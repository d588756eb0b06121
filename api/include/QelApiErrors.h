/* Result codes and system status bits of the QelApi client library.
 *
 * This header is the one definition of these values: the library and the
 * service are built against it too, so that what an application compares
 * with is what the library returns. Plain C, usable from C and C++. */
#ifndef QEL_API_ERRORS_H
#define QEL_API_ERRORS_H

/* Result codes: 32-bit unsigned, 0 is success. The system's own codes have
 * all bits of 0x23200000 set; bits 16 to 19 tell apart the places that
 * raised a code (Qel00000040 keeps them, export results clear them except in
 * the runtime-error group 0x232008xx). Any other nonzero result is a
 * platform error number. */
#define QEL_ERR_SITE_MASK                             0x000F0000u

/* Group bases (codes read with the raising-site bits cleared). */
#define QEL_ERR_FTDI_BASE                             0x23200100u /* USB driver, handle, device number */
#define QEL_ERR_BASE                                  0x23200300u /* device errors */
#define QEL_ERR_SERVICE_BASE                          0x23200400u /* service, library and file errors */
#define QEL_ERR_ERRNO_BASE                            0x23200800u /* low byte: a runtime-library errno */

/* Codes with a message (Qel0000020A, QelGetLastErrorString). */
#define QEL_ERR_NONE                                  0x00000000u
#define QEL_ERR_RESOURCES                             0x23200101u
#define QEL_ERR_IO                                    0x23200102u
#define QEL_ERR_INVALID_IO_PARAMETER                  0x23200103u
#define QEL_ERR_INVALID_HANDLE                        0x23200104u
#define QEL_ERR_INVALID_DEVICE                        0x23200105u
#define QEL_ERR_INVALID_COEFFICIENT                   0x23200106u
#define QEL_ERR_INVALID_SERVICE_REQUEST               0x23200107u
#define QEL_ERR_USB_NOT_OPENED                        0x23200110u
#define QEL_ERR_CHANNEL_CLOSED                        0x2320011Au
#define QEL_ERR_MISSING_CONFIG                        0x23200200u
#define QEL_ERR_CONFIG_INCOMPATIBLE                   0x23200203u
#define QEL_ERR_CONFIG_MISMATCH                       0x23200204u
#define QEL_ERR_PARAM_OUT_OF_RANGE                    0x23200207u
#define QEL_ERR_INVALID_SAMPLE_RATE                   0x23200208u
#define QEL_ERR_BLOCKSIZE_MISMATCH                    0x2320020Au
#define QEL_ERR_FLASH_FORMAT_UNKNOWN                  0x2320020Du
#define QEL_ERR_FLASH_FORMAT_INCOMPATIBLE             0x2320020Eu
#define QEL_ERR_INVALID_NULL_POINTER                  0x23200210u
#define QEL_ERR_INVALID_PARAMETER                     0x23200212u
#define QEL_ERR_SERIES_NOT_SUPPORTED                  0x23200213u
#define QEL_ERR_UNKNOWN                               0x23200301u
#define QEL_ERR_DISCONNECTED                          0x23200302u
#define QEL_ERR_WRITE_TIMEOUT                         0x23200303u
#define QEL_ERR_FLASH_READ_TIMEOUT                    0x23200304u
#define QEL_ERR_FLUSH_TIMEOUT                         0x23200305u
#define QEL_ERR_INIT_REG_READ                         0x23200306u
#define QEL_ERR_NOT_CLOSED                            0x23200307u
#define QEL_ERR_NOT_FOUND                             0x23200308u
#define QEL_ERR_NOT_OPENED                            0x23200309u
#define QEL_ERR_READ_TIMEOUT                          0x2320030Au
#define QEL_ERR_REGISTER_READ_FAIL                    0x2320030Bu
#define QEL_ERR_UNABLE_TO_WRITE                       0x2320030Cu
#define QEL_ERR_RAW_DATA_ERROR                        0x2320030Du
#define QEL_ERR_DEVICE_IN_USE                         0x2320030Eu
#define QEL_ERR_UNKNOWN_SYSTEM                        0x2320030Fu
#define QEL_ERR_RESPONSE_TIMEOUT                      0x23200310u
#define QEL_ERR_QEL_NOT_AVAIL                         0x23200318u
#define QEL_ERR_USB_NOT_CONNECTED                     0x23200319u
#define QEL_ERR_QEL_POWER_OFF                         0x2320031Au
#define QEL_ERR_QEL_NOT_LOADED                        0x2320031Bu
#define QEL_ERR_NOT_CALIBRATED                        0x2320031Eu
#define QEL_ERR_CAMERA_NOT_OPENED                     0x2320031Fu
#define QEL_ERR_CAMERA_ASYNC_NOT_ALLOWED              0x23200321u
#define QEL_ERR_CAMERA_NOT_ENABLED                    0x23200322u
#define QEL_ERR_FUNCTION_OBSOLETE                     0x23200350u
#define QEL_ERR_SERVICE_UNKNOWN                       0x23200401u
#define QEL_ERR_BAD_SERVICE_COMM                      0x23200402u
#define QEL_ERR_BAD_DLL_MESSAGE                       0x23200403u
#define QEL_ERR_BAD_SERVICE_MESSAGE                   0x23200404u
#define QEL_ERR_DLL_MESSAGE_NOT_SENT                  0x23200405u
#define QEL_ERR_SERVICE_MESSAGE_NOT_SENT              0x23200406u
#define QEL_ERR_BAD_SERVICE                           0x23200407u
#define QEL_ERR_SERVICE_UNAVAILABLE                   0x23200408u
#define QEL_ERR_IO_ACTIVE                             0x23200409u
#define QEL_ERR_IO_NOT_ACTIVE                         0x2320040Au
#define QEL_ERR_BUFFER_TOO_SMALL                      0x23200411u
#define QEL_ERR_IMAGE_BUFFER_OVERFLOW                 0x23200412u
#define QEL_ERR_DATA_OVERFLOW                         0x23200413u
#define QEL_ERR_SERVICE_CONNECT_TIMEOUT               0x23200420u
#define QEL_ERR_SERVICE_DISCONNECT_TIMEOUT            0x23200421u
#define QEL_ERR_UNABLE_TO_OPEN_LOGFILE                0x23200423u
#define QEL_ERR_UNABLE_TO_OPEN_CONFIG                 0x23200424u
#define QEL_ERR_BAD_PATH                              0x23200425u
#define QEL_ERR_LOGGING_ACTIVE                        0x23200426u
#define QEL_ERR_BAD_SOURCE_FILE                       0x23200427u

/* Raising sites that an application may tell apart (Qel00000040; export
 * results read the code with its site bits cleared).
 * QEL_ERR_BAD_SERVICE_FINAL: QEL_ERR_BAD_SERVICE where the library found that
 * waiting for the service will not help: an unusable QEL_PORT_BASE, a port
 * held by a process of another user, a service that refuses this user. The
 * last-error text says which. */
#define QEL_ERR_BAD_SERVICE_FINAL                     0x23220407u

/* Bits of the system status word (Qel00000007, QelGetStatus). The library
 * keeps its own bits (SOCKETS_OK, COMM_OK, NEW, DLL_VALID, DLL_ERROR); every
 * other bit is the service's. */
#define QEL_STATUS_USB                                0x00000001u /* a device of the family is on USB */
#define QEL_STATUS_ORV                                0x00000002u /* the device passed the communication test */
#define QEL_STATUS_QEL                                0x00000004u /* the device configuration is loaded */
#define QEL_STATUS_POWER                              0x00000008u /* device power is on */
#define QEL_STATUS_CAMERA                             0x00000010u /* the webcam is open */
#define QEL_STATUS_OPEN                               0x00000020u /* the device is open */
#define QEL_STATUS_QEL_OVERFLOW                       0x00000040u /* device FIFO overflow (device word 0 bit 0x2) */
#define QEL_STATUS_VHDL_COMM                          0x00000080u /* register traffic with the device works */
#define QEL_STATUS_API_IO                             0x00000100u /* acquisition commanded */
#define QEL_STATUS_IO                                 0x00000200u /* device acquiring (device word 0 bit 0x1) */
#define QEL_STATUS_BLOCKED                            0x00000400u /* data could not go to the client */
#define QEL_STATUS_OVERFLOW                           0x00000800u /* acquisition stopped: client blocked or overflow */
#define QEL_STATUS_TD_LOGGING                         0x00001000u /* TD data log open */
#define QEL_STATUS_FD_LOGGING                         0x00002000u /* FD data log open */
#define QEL_STATUS_IM_LOGGING                         0x00004000u /* image log open */
#define QEL_STATUS_ST_LOGGING                         0x00008000u /* status log open */
#define QEL_STATUS_SOCKETS_OK                         0x00020000u /* the library's channels to the service are open */
#define QEL_STATUS_COMM_OK                            0x00040000u /* status traffic with the service works */
#define QEL_STATUS_SVC_CONN                           0x00400000u /* a client is connected */
#define QEL_STATUS_NEW                                0x01000000u /* a polled word not yet read by an export */
#define QEL_STATUS_DLL_VALID                          0x02000000u /* the connection monitor is started */
#define QEL_STATUS_SVC_VALID                          0x04000000u /* the service has created its device collection */
#define QEL_STATUS_DLL_ERROR                          0x10000000u /* the monitor or a status exchange failed */
#define QEL_STATUS_SVC_ERROR                          0x20000000u /* the service is recovering from an error */

/* Names of earlier releases, kept for programs written against them. */
#define QEL_API_ERR_NONE                              QEL_ERR_NONE
#define QEL_API_ERR_PARAM_OUT_OF_RANGE                QEL_ERR_PARAM_OUT_OF_RANGE
#define QEL_API_ERR_INVALID_SAMPLE_RATE               QEL_ERR_INVALID_SAMPLE_RATE
#define QEL_API_ERR_FLASH_FORMAT_INCOMPATIBLE         QEL_ERR_FLASH_FORMAT_INCOMPATIBLE
#define QEL_API_ERR_INVALID_NULL_POINTER              QEL_ERR_INVALID_NULL_POINTER
#define QEL_API_ERR_INVALID_PARAMETER                 QEL_ERR_INVALID_PARAMETER
#define QEL_API_ERR_NOT_CLOSED                        QEL_ERR_NOT_CLOSED
#define QEL_API_ERR_NOT_OPENED                        QEL_ERR_NOT_OPENED
#define QEL_API_ERR_UNKNOWN_SYSTEM                    QEL_ERR_UNKNOWN_SYSTEM
#define QEL_API_ERR_RESPONSE_TIMEOUT                  QEL_ERR_RESPONSE_TIMEOUT
#define QEL_API_ERR_USB_NOT_CONNECTED                 QEL_ERR_USB_NOT_CONNECTED
#define QEL_API_ERR_FUNCTION_OBSOLETE                 QEL_ERR_FUNCTION_OBSOLETE
#define QEL_API_ERR_BAD_SERVICE_COMM                  QEL_ERR_BAD_SERVICE_COMM
#define QEL_API_ERR_BAD_SERVICE                       QEL_ERR_BAD_SERVICE
#define QEL_API_ERR_STARTED                           QEL_ERR_IO_ACTIVE
#define QEL_API_ERR_NOT_ACTIVE                        QEL_ERR_IO_NOT_ACTIVE
#define QEL_API_ERR_NOT_PROVIDED                      0x23201003u /* not provided (an internal code) */
#define QEL_API_ERR_SITE_MASK                         QEL_ERR_SITE_MASK
#define QEL_API_STATUS_USB                            QEL_STATUS_USB
#define QEL_API_STATUS_ORV                            QEL_STATUS_ORV
#define QEL_API_STATUS_QEL                            QEL_STATUS_QEL
#define QEL_API_STATUS_POWER                          QEL_STATUS_POWER
#define QEL_API_STATUS_CAMERA                         QEL_STATUS_CAMERA
#define QEL_API_STATUS_OPEN                           QEL_STATUS_OPEN
#define QEL_API_STATUS_QEL_OVERFLOW                   QEL_STATUS_QEL_OVERFLOW
#define QEL_API_STATUS_VHDL_COMM                      QEL_STATUS_VHDL_COMM
#define QEL_API_STATUS_API_IO                         QEL_STATUS_API_IO
#define QEL_API_STATUS_IO                             QEL_STATUS_IO
#define QEL_API_STATUS_BLOCKED                        QEL_STATUS_BLOCKED
#define QEL_API_STATUS_OVERFLOW                       QEL_STATUS_OVERFLOW
#define QEL_API_STATUS_TD_LOGGING                     QEL_STATUS_TD_LOGGING
#define QEL_API_STATUS_FD_LOGGING                     QEL_STATUS_FD_LOGGING
#define QEL_API_STATUS_IM_LOGGING                     QEL_STATUS_IM_LOGGING
#define QEL_API_STATUS_ST_LOGGING                     QEL_STATUS_ST_LOGGING
#define QEL_API_STATUS_SOCKETS_OK                     QEL_STATUS_SOCKETS_OK
#define QEL_API_STATUS_COMM_OK                        QEL_STATUS_COMM_OK
#define QEL_API_STATUS_SVC_CONN                       QEL_STATUS_SVC_CONN
#define QEL_API_STATUS_NEW                            QEL_STATUS_NEW
#define QEL_API_STATUS_DLL_VALID                      QEL_STATUS_DLL_VALID
#define QEL_API_STATUS_SVC_VALID                      QEL_STATUS_SVC_VALID
#define QEL_API_STATUS_DLL_ERROR                      QEL_STATUS_DLL_ERROR
#define QEL_API_STATUS_SVC_ERROR                      QEL_STATUS_SVC_ERROR

#endif
