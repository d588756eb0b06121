/* Result codes and system status bits of the QelApi client library. */
#ifndef QEL_API_ERRORS_H
#define QEL_API_ERRORS_H

/* Result codes (32-bit unsigned; 0 is success). */
#define QEL_API_ERR_NONE 0x00000000u
#define QEL_API_ERR_PARAM_OUT_OF_RANGE 0x23200207u    /* "Parameter out of range" */
#define QEL_API_ERR_INVALID_SAMPLE_RATE 0x23200208u
#define QEL_API_ERR_FLASH_FORMAT_INCOMPATIBLE 0x2320020Eu
#define QEL_API_ERR_INVALID_NULL_POINTER 0x23200210u  /* a NULL pointer was passed */
#define QEL_API_ERR_INVALID_PARAMETER 0x23200212u     /* "Invalid parameter" */
#define QEL_API_ERR_NOT_CLOSED 0x23200307u            /* the device is open */
#define QEL_API_ERR_NOT_OPENED 0x23200309u            /* the device is not open */
#define QEL_API_ERR_UNKNOWN_SYSTEM 0x2320030Fu        /* "Unhandled exception" */
#define QEL_API_ERR_RESPONSE_TIMEOUT 0x23200310u
#define QEL_API_ERR_USB_NOT_CONNECTED 0x23200319u     /* "USB cable is not connected" */
#define QEL_API_ERR_FUNCTION_OBSOLETE 0x23200350u
#define QEL_API_ERR_BAD_SERVICE_COMM 0x23200402u      /* "Unable to communicate with QelService" */
#define QEL_API_ERR_BAD_SERVICE 0x23200407u           /* "Unable to connect to QelService" */
#define QEL_API_ERR_STARTED 0x23200409u               /* acquisition is started */
#define QEL_API_ERR_NOT_ACTIVE 0x2320040Au            /* acquisition is not active */
#define QEL_API_ERR_NOT_PROVIDED 0x23201003u          /* the function is not provided */

/* Raising-site bits kept by Qel00000040 and cleared in export results. */
#define QEL_API_ERR_SITE_MASK 0x000F0000u

/* System status word. */
#define QEL_API_STATUS_USB 0x00000001u
#define QEL_API_STATUS_ORV 0x00000002u
#define QEL_API_STATUS_QEL 0x00000004u
#define QEL_API_STATUS_POWER 0x00000008u
#define QEL_API_STATUS_CAMERA 0x00000010u
#define QEL_API_STATUS_OPEN 0x00000020u
#define QEL_API_STATUS_QEL_OVERFLOW 0x00000040u
#define QEL_API_STATUS_VHDL_COMM 0x00000080u
#define QEL_API_STATUS_API_IO 0x00000100u
#define QEL_API_STATUS_IO 0x00000200u
#define QEL_API_STATUS_BLOCKED 0x00000400u
#define QEL_API_STATUS_OVERFLOW 0x00000800u
#define QEL_API_STATUS_TD_LOGGING 0x00001000u
#define QEL_API_STATUS_FD_LOGGING 0x00002000u
#define QEL_API_STATUS_IM_LOGGING 0x00004000u
#define QEL_API_STATUS_ST_LOGGING 0x00008000u
#define QEL_API_STATUS_SOCKETS_OK 0x00020000u
#define QEL_API_STATUS_COMM_OK 0x00040000u
#define QEL_API_STATUS_SVC_CONN 0x00400000u
#define QEL_API_STATUS_NEW 0x01000000u
#define QEL_API_STATUS_DLL_VALID 0x02000000u
#define QEL_API_STATUS_SVC_VALID 0x04000000u
#define QEL_API_STATUS_DLL_ERROR 0x10000000u
#define QEL_API_STATUS_SVC_ERROR 0x20000000u

#endif
