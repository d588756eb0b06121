/* The public error header as a C program sees it: compiled as C99 with only
 * the library's public include folder, and run against the built library.
 * - every result code name has its code, and the library has a message of
 *   its own for it (not the unknown-code text);
 * - every status bit name has its bit;
 * - the names of earlier releases keep their values;
 * - a code raised at a site of its own reads as its code;
 * - the header names nothing beyond these (so a name added to it without a
 *   message, or under a name of its own, shows).
 * Usage: api_error_header_check HEADER. Exit status 0 when all holds. */
#include <stdio.h>
#include <string.h>

#include "QelApi.h"

/* One name under test: its spelling for the failure text and the header scan, the value it has
   when this file is compiled, and the literal it must equal. */
struct Row {
  const char* name;
  uint32_t value;
  uint32_t expected;
};
/* The # operator takes the argument unexpanded while the second use expands it, so ROW(QEL_ERR_IO,
   0x23200102u) gives {"QEL_ERR_IO", the header's value, 0x23200102u}. A name that is defined
   nowhere stops the compile, so a removed name shows before anything runs. */
#define ROW(name, expected) {#name, name, expected}

/* These rows are used three times: for the value, for a message from the library, and as known
   names in the header scan. QEL_ERR_NONE is among them, so code 0 needs a message too. A row added
   or removed here also means changing the count that main compares with. */
static const struct Row kCodes[] = {
    ROW(QEL_ERR_NONE, 0x00000000u),
    ROW(QEL_ERR_RESOURCES, 0x23200101u),
    ROW(QEL_ERR_IO, 0x23200102u),
    ROW(QEL_ERR_INVALID_IO_PARAMETER, 0x23200103u),
    ROW(QEL_ERR_INVALID_HANDLE, 0x23200104u),
    ROW(QEL_ERR_INVALID_DEVICE, 0x23200105u),
    ROW(QEL_ERR_INVALID_COEFFICIENT, 0x23200106u),
    ROW(QEL_ERR_INVALID_SERVICE_REQUEST, 0x23200107u),
    ROW(QEL_ERR_USB_NOT_OPENED, 0x23200110u),
    ROW(QEL_ERR_CHANNEL_CLOSED, 0x2320011Au),
    ROW(QEL_ERR_MISSING_CONFIG, 0x23200200u),
    ROW(QEL_ERR_CONFIG_INCOMPATIBLE, 0x23200203u),
    ROW(QEL_ERR_CONFIG_MISMATCH, 0x23200204u),
    ROW(QEL_ERR_PARAM_OUT_OF_RANGE, 0x23200207u),
    ROW(QEL_ERR_INVALID_SAMPLE_RATE, 0x23200208u),
    ROW(QEL_ERR_BLOCKSIZE_MISMATCH, 0x2320020Au),
    ROW(QEL_ERR_FLASH_FORMAT_UNKNOWN, 0x2320020Du),
    ROW(QEL_ERR_FLASH_FORMAT_INCOMPATIBLE, 0x2320020Eu),
    ROW(QEL_ERR_INVALID_NULL_POINTER, 0x23200210u),
    ROW(QEL_ERR_INVALID_PARAMETER, 0x23200212u),
    ROW(QEL_ERR_SERIES_NOT_SUPPORTED, 0x23200213u),
    ROW(QEL_ERR_UNKNOWN, 0x23200301u),
    ROW(QEL_ERR_DISCONNECTED, 0x23200302u),
    ROW(QEL_ERR_WRITE_TIMEOUT, 0x23200303u),
    ROW(QEL_ERR_FLASH_READ_TIMEOUT, 0x23200304u),
    ROW(QEL_ERR_FLUSH_TIMEOUT, 0x23200305u),
    ROW(QEL_ERR_INIT_REG_READ, 0x23200306u),
    ROW(QEL_ERR_NOT_CLOSED, 0x23200307u),
    ROW(QEL_ERR_NOT_FOUND, 0x23200308u),
    ROW(QEL_ERR_NOT_OPENED, 0x23200309u),
    ROW(QEL_ERR_READ_TIMEOUT, 0x2320030Au),
    ROW(QEL_ERR_REGISTER_READ_FAIL, 0x2320030Bu),
    ROW(QEL_ERR_UNABLE_TO_WRITE, 0x2320030Cu),
    ROW(QEL_ERR_RAW_DATA_ERROR, 0x2320030Du),
    ROW(QEL_ERR_DEVICE_IN_USE, 0x2320030Eu),
    ROW(QEL_ERR_UNKNOWN_SYSTEM, 0x2320030Fu),
    ROW(QEL_ERR_RESPONSE_TIMEOUT, 0x23200310u),
    ROW(QEL_ERR_QEL_NOT_AVAIL, 0x23200318u),
    ROW(QEL_ERR_USB_NOT_CONNECTED, 0x23200319u),
    ROW(QEL_ERR_QEL_POWER_OFF, 0x2320031Au),
    ROW(QEL_ERR_QEL_NOT_LOADED, 0x2320031Bu),
    ROW(QEL_ERR_NOT_CALIBRATED, 0x2320031Eu),
    ROW(QEL_ERR_CAMERA_NOT_OPENED, 0x2320031Fu),
    ROW(QEL_ERR_CAMERA_ASYNC_NOT_ALLOWED, 0x23200321u),
    ROW(QEL_ERR_CAMERA_NOT_ENABLED, 0x23200322u),
    ROW(QEL_ERR_FUNCTION_OBSOLETE, 0x23200350u),
    ROW(QEL_ERR_SERVICE_UNKNOWN, 0x23200401u),
    ROW(QEL_ERR_BAD_SERVICE_COMM, 0x23200402u),
    ROW(QEL_ERR_BAD_DLL_MESSAGE, 0x23200403u),
    ROW(QEL_ERR_BAD_SERVICE_MESSAGE, 0x23200404u),
    ROW(QEL_ERR_DLL_MESSAGE_NOT_SENT, 0x23200405u),
    ROW(QEL_ERR_SERVICE_MESSAGE_NOT_SENT, 0x23200406u),
    ROW(QEL_ERR_BAD_SERVICE, 0x23200407u),
    ROW(QEL_ERR_SERVICE_UNAVAILABLE, 0x23200408u),
    ROW(QEL_ERR_IO_ACTIVE, 0x23200409u),
    ROW(QEL_ERR_IO_NOT_ACTIVE, 0x2320040Au),
    ROW(QEL_ERR_BUFFER_TOO_SMALL, 0x23200411u),
    ROW(QEL_ERR_IMAGE_BUFFER_OVERFLOW, 0x23200412u),
    ROW(QEL_ERR_DATA_OVERFLOW, 0x23200413u),
    ROW(QEL_ERR_SERVICE_CONNECT_TIMEOUT, 0x23200420u),
    ROW(QEL_ERR_SERVICE_DISCONNECT_TIMEOUT, 0x23200421u),
    ROW(QEL_ERR_UNABLE_TO_OPEN_LOGFILE, 0x23200423u),
    ROW(QEL_ERR_UNABLE_TO_OPEN_CONFIG, 0x23200424u),
    ROW(QEL_ERR_BAD_PATH, 0x23200425u),
    ROW(QEL_ERR_LOGGING_ACTIVE, 0x23200426u),
    ROW(QEL_ERR_BAD_SOURCE_FILE, 0x23200427u),
};
/* Compared by value and used as known names only; no message is asked for a bit. */
static const struct Row kStatusBits[] = {
    ROW(QEL_STATUS_USB, 0x00000001u),
    ROW(QEL_STATUS_ORV, 0x00000002u),
    ROW(QEL_STATUS_QEL, 0x00000004u),
    ROW(QEL_STATUS_POWER, 0x00000008u),
    ROW(QEL_STATUS_CAMERA, 0x00000010u),
    ROW(QEL_STATUS_OPEN, 0x00000020u),
    ROW(QEL_STATUS_QEL_OVERFLOW, 0x00000040u),
    ROW(QEL_STATUS_VHDL_COMM, 0x00000080u),
    ROW(QEL_STATUS_API_IO, 0x00000100u),
    ROW(QEL_STATUS_IO, 0x00000200u),
    ROW(QEL_STATUS_BLOCKED, 0x00000400u),
    ROW(QEL_STATUS_OVERFLOW, 0x00000800u),
    ROW(QEL_STATUS_TD_LOGGING, 0x00001000u),
    ROW(QEL_STATUS_FD_LOGGING, 0x00002000u),
    ROW(QEL_STATUS_IM_LOGGING, 0x00004000u),
    ROW(QEL_STATUS_ST_LOGGING, 0x00008000u),
    ROW(QEL_STATUS_SOCKETS_OK, 0x00020000u),
    ROW(QEL_STATUS_COMM_OK, 0x00040000u),
    ROW(QEL_STATUS_SVC_CONN, 0x00400000u),
    ROW(QEL_STATUS_NEW, 0x01000000u),
    ROW(QEL_STATUS_DLL_VALID, 0x02000000u),
    ROW(QEL_STATUS_SVC_VALID, 0x04000000u),
    ROW(QEL_STATUS_DLL_ERROR, 0x10000000u),
    ROW(QEL_STATUS_SVC_ERROR, 0x20000000u),
};
/* Codes and bits share this table, since only their values are compared. The old spelling is not
   always the new one with another prefix: QEL_API_ERR_STARTED has the value of QEL_ERR_IO_ACTIVE,
   0x23200409. No message is asked for these rows, and QEL_API_ERR_NOT_PROVIDED, 0x23201003, has no
   row in kCodes. */
static const struct Row kEarlierNames[] = {
    ROW(QEL_API_ERR_NONE, 0x00000000u),
    ROW(QEL_API_ERR_PARAM_OUT_OF_RANGE, 0x23200207u),
    ROW(QEL_API_ERR_INVALID_SAMPLE_RATE, 0x23200208u),
    ROW(QEL_API_ERR_FLASH_FORMAT_INCOMPATIBLE, 0x2320020Eu),
    ROW(QEL_API_ERR_INVALID_NULL_POINTER, 0x23200210u),
    ROW(QEL_API_ERR_INVALID_PARAMETER, 0x23200212u),
    ROW(QEL_API_ERR_NOT_CLOSED, 0x23200307u),
    ROW(QEL_API_ERR_NOT_OPENED, 0x23200309u),
    ROW(QEL_API_ERR_UNKNOWN_SYSTEM, 0x2320030Fu),
    ROW(QEL_API_ERR_RESPONSE_TIMEOUT, 0x23200310u),
    ROW(QEL_API_ERR_USB_NOT_CONNECTED, 0x23200319u),
    ROW(QEL_API_ERR_FUNCTION_OBSOLETE, 0x23200350u),
    ROW(QEL_API_ERR_BAD_SERVICE_COMM, 0x23200402u),
    ROW(QEL_API_ERR_BAD_SERVICE, 0x23200407u),
    ROW(QEL_API_ERR_STARTED, 0x23200409u),
    ROW(QEL_API_ERR_NOT_ACTIVE, 0x2320040Au),
    ROW(QEL_API_ERR_NOT_PROVIDED, 0x23201003u),
    ROW(QEL_API_ERR_SITE_MASK, 0x000F0000u),
    ROW(QEL_API_STATUS_USB, 0x00000001u),
    ROW(QEL_API_STATUS_ORV, 0x00000002u),
    ROW(QEL_API_STATUS_QEL, 0x00000004u),
    ROW(QEL_API_STATUS_POWER, 0x00000008u),
    ROW(QEL_API_STATUS_CAMERA, 0x00000010u),
    ROW(QEL_API_STATUS_OPEN, 0x00000020u),
    ROW(QEL_API_STATUS_QEL_OVERFLOW, 0x00000040u),
    ROW(QEL_API_STATUS_VHDL_COMM, 0x00000080u),
    ROW(QEL_API_STATUS_API_IO, 0x00000100u),
    ROW(QEL_API_STATUS_IO, 0x00000200u),
    ROW(QEL_API_STATUS_BLOCKED, 0x00000400u),
    ROW(QEL_API_STATUS_OVERFLOW, 0x00000800u),
    ROW(QEL_API_STATUS_TD_LOGGING, 0x00001000u),
    ROW(QEL_API_STATUS_FD_LOGGING, 0x00002000u),
    ROW(QEL_API_STATUS_IM_LOGGING, 0x00004000u),
    ROW(QEL_API_STATUS_ST_LOGGING, 0x00008000u),
    ROW(QEL_API_STATUS_SOCKETS_OK, 0x00020000u),
    ROW(QEL_API_STATUS_COMM_OK, 0x00040000u),
    ROW(QEL_API_STATUS_SVC_CONN, 0x00400000u),
    ROW(QEL_API_STATUS_NEW, 0x01000000u),
    ROW(QEL_API_STATUS_DLL_VALID, 0x02000000u),
    ROW(QEL_API_STATUS_SVC_VALID, 0x04000000u),
    ROW(QEL_API_STATUS_DLL_ERROR, 0x10000000u),
    ROW(QEL_API_STATUS_SVC_ERROR, 0x20000000u),
};
/* Codes with the raising site that an application tells apart. */
static const struct Row kSites[] = {
    ROW(QEL_ERR_BAD_SERVICE_FINAL, 0x23220407u),
};
/* The mask must stay the first row: the loop over the bases starts at index 1 to leave it out. A
   new base goes after it. */
static const struct Row kLayout[] = {
    ROW(QEL_ERR_SITE_MASK, 0x000F0000u),
    ROW(QEL_ERR_FTDI_BASE, 0x23200100u),
    ROW(QEL_ERR_BASE, 0x23200300u),
    ROW(QEL_ERR_SERVICE_BASE, 0x23200400u),
    ROW(QEL_ERR_ERRNO_BASE, 0x23200800u),
};

/* Works on a real array only. Inside a function that receives a table as a pointer it would divide
   the pointer's size instead, which is why CheckValues and Listed take the row count as a
   parameter. */
#define COUNT(table) (sizeof(table) / sizeof((table)[0]))

/* Counts over the whole run; main turns it into the exit status at the end. */
static int failures = 0;

/* Reports and goes on, so one run lists every mismatch and not just the first. */
static void Fail(const char* what, const char* name) {
  fprintf(stderr, "%s: %s\n", name, what);
  failures++;
}

/* Compares at run time, not in the preprocessor, so that a wrong value is reported with its name
   and the remaining rows are still compared. */
static void CheckValues(const struct Row* rows, size_t n) {
  size_t i;
  for (i = 0; i < n; ++i) {
    if (rows[i].value != rows[i].expected) Fail("wrong value", rows[i].name);
  }
}

/* Compares whole names, so QEL_ERR_BAD_SERVICE does not vouch for QEL_ERR_BAD_SERVICE_FINAL. */
static int Listed(const char* name, const struct Row* rows, size_t n) {
  size_t i;
  for (i = 0; i < n; ++i) {
    if (strcmp(rows[i].name, name) == 0) return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  /* Only the start of the unknown-code text, because the code itself follows it. The comparisons
     therefore use strncmp over these 20 characters. */
  static const char kUnknown[] = "Unknown error (code=";
  char text[256];
  char line[512];
  char name[128];
  size_t i;
  int defines = 0;
  FILE* header;

  /* Status 2 means that the check could not be made, here and when the header cannot be opened;
     status 1 means that it was made and something did not hold. */
  if (argc != 2) {
    fprintf(stderr, "usage: api_error_header_check HEADER\n");
    return 2;
  }
  /* The literal guards against a row lost from kCodes, which the loops over the table could not
     notice by themselves. */
  if (COUNT(kCodes) != 66) Fail("the message table names 66 codes", "kCodes");

  CheckValues(kCodes, COUNT(kCodes));
  CheckValues(kStatusBits, COUNT(kStatusBits));
  CheckValues(kEarlierNames, COUNT(kEarlierNames));
  CheckValues(kLayout, COUNT(kLayout));
  CheckValues(kSites, COUNT(kSites));

  /* Each named code has a message of the library's table, copied whole. */
  for (i = 0; i < COUNT(kCodes); ++i) {
    /* Cleared for each code, so that a call that writes nothing leaves an empty text and fails
       below. Without this the message of the code before it would still be there and pass. */
    memset(text, 0, sizeof text);
    /* The return value must be 0 for a 256-byte buffer; a library message that outgrows it needs a
       larger buffer here. */
    if (Qel0000020A(kCodes[i].value, text, sizeof text) != 0) Fail("no message copied whole", kCodes[i].name);
    if (text[0] == '\0' || strncmp(text, kUnknown, strlen(kUnknown)) == 0) Fail("no message", kCodes[i].name);
  }
  /* A code raised at a site of its own reads as the code. */
  for (i = 0; i < COUNT(kSites); ++i) {
    char plain[256];
    /* Both buffers are cleared, so neither side of the comparison can hold text from an earlier
       call. */
    memset(text, 0, sizeof text);
    memset(plain, 0, sizeof plain);
    Qel0000020A(kSites[i].value, text, sizeof text);
    /* Clearing the site bits gives the plain code: 0x23220407 & ~0x000F0000 is 0x23200407, the
       value of QEL_ERR_BAD_SERVICE. */
    Qel0000020A(kSites[i].value & ~QEL_ERR_SITE_MASK, plain, sizeof plain);
    /* Equal texts are not enough, as both could be the unknown-code text, so that is ruled out
       separately. */
    if (strcmp(text, plain) != 0 || strncmp(text, kUnknown, strlen(kUnknown)) == 0) {
      Fail("not the message of its code", kSites[i].name);
    }
  }
  /* ...and the group bases have none: they are not codes. */
  for (i = 1; i < COUNT(kLayout); ++i) {
    /* Here the unknown-code text is the right answer. A base lies just below the first code of its
       group, as 0x23200300 does below 0x23200301, so a message here would mean that the library's
       table has an entry for the base itself. */
    Qel0000020A(kLayout[i].value, text, sizeof text);
    if (strncmp(text, kUnknown, strlen(kUnknown)) != 0) Fail("a base with a message", kLayout[i].name);
  }

  /* Every name the header defines is one of the names above. */
  header = fopen(argv[1], "r");
  if (header == NULL) {
    perror(argv[1]);
    return 2;
  }
  /* A line longer than 511 characters arrives in pieces, and each piece is matched on its own. */
  while (fgets(line, sizeof line, header) != NULL) {
    /* The leading blank in the format also matches no space at all, so indented defines count too.
       %127s leaves room for the terminator in name and stops at white space, so a macro with
       parameters would be read with its parenthesis and reported as unlisted. The include guard
       has no row and is skipped by name. */
    if (sscanf(line, " #define %127s", name) != 1 || strcmp(name, "QEL_API_ERRORS_H") == 0) continue;
    defines++;
    /* One table is enough. The opposite direction needs no scan, since each row already uses its
       name as a value. */
    if (!Listed(name, kCodes, COUNT(kCodes)) && !Listed(name, kStatusBits, COUNT(kStatusBits)) &&
        !Listed(name, kEarlierNames, COUNT(kEarlierNames)) && !Listed(name, kLayout, COUNT(kLayout)) &&
        !Listed(name, kSites, COUNT(kSites))) {
      Fail("defined by the header but not checked here", name);
    }
  }
  fclose(header);
  /* A wrong or empty file gives the loop nothing to object to; without this it would pass. */
  if (defines == 0) Fail("no names read", argv[1]);

  if (failures != 0) {
    fprintf(stderr, "%d failures\n", failures);
    return 1;
  }
  /* The number is that of the defines read from the header, without the guard, not that of the
     rows. */
  printf("%d names checked\n", defines);
  return 0;
}
