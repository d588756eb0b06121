// The natives of QelBase over the real client library, against the fake
// service: every native as one row of a table (the fields set to -77 before,
// then theReturnValue, the fields the native names and its result checked,
// every other field still -77), then the read path and the argument cases
// that must reach no export.
import com.orv.qel.QelBase;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Function;

public class NativesFakeTest {
  static final int SENTINEL = -77;
  static final int NONE = 0;
  static final int NOT_OPENED = 0x23200309;
  static final int OBSOLETE = 0x23200350;
  static final int OUT_OF_RANGE = 0x23200207;
  static final int NULL_POINTER = 0x23200210;
  // What some getters of the library put out before their call gate: a
  // non-zero preset, which the boolean natives show as true.
  static final int PRESET = -1;


  static final String[] FIELDS = {"theReturnValue", "theLibMajor", "theLibMinor", "theLibVersion",
      "theServiceMajor", "theServiceMinor", "theServiceVersion", "theFirmwareMajor", "theFirmwareMinor",
      "theFirmwareVersion", "theSampleRate", "theTDFramesRead", "theFDFramesRead", "theStatusUpdated",
      "theElementsWritten"};

  // One native: how to call it, the expected theReturnValue (null: not
  // written), the other fields it writes and its result (null for void).
  static final class Row {
    final String name;
    final Function<QelBase, Object> call;
    Integer rc;
    final Map<String, Integer> fields = new LinkedHashMap<>();
    Object result;

    Row(String name, Function<QelBase, Object> call) {
      this.name = name;
      this.call = call;
    }

    Row rc(Integer value) {
      rc = value;
      return this;
    }

    Row field(String field, int value) {
      fields.put(field, value);
      return this;
    }

    Row result(Object value) {
      result = value;
      return this;
    }
  }

  static Row row(String name, Function<QelBase, Object> call) {
    return new Row(name, call);
  }

  static Row run(String name, java.util.function.Consumer<QelBase> call) {
    return new Row(name, q -> {
      call.accept(q);
      return null;
    });
  }

  static int get(QelBase q, String field) {
    try {
      return QelBase.class.getField(field).getInt(q);
    } catch (ReflectiveOperationException e) {
      throw new IllegalStateException(e);
    }
  }

  static void fill(QelBase q, int value) {
    try {
      for (String f : FIELDS) QelBase.class.getField(f).setInt(q, value);
    } catch (ReflectiveOperationException e) {
      throw new IllegalStateException(e);
    }
  }

  static void runTable(String title, QelBase q, List<Row> rows) {
    for (Row r : rows) {
      fill(q, SENTINEL);
      final Object result = r.call.apply(q);
      final String at = title + " " + r.name;
      JniCheck.equal(at + " theReturnValue", r.rc != null ? r.rc : SENTINEL, get(q, "theReturnValue"));
      for (String f : FIELDS) {
        if (f.equals("theReturnValue")) continue;
        JniCheck.equal(at + " " + f, r.fields.getOrDefault(f, SENTINEL), get(q, f));
      }
      JniCheck.equal(at + " result", r.result, result);
    }
    System.out.println(title + ": " + rows.size() + " rows checked");
  }

  // Every native, in the library's order, with the device closed.
  static List<Row> closedRows(int[] td, int[] fd, float[] x, float[] y, double[] c) {
    final List<Row> rows = new ArrayList<>();
    rows.add(run("qelLibraryVersion", QelBase::qelLibraryVersion).rc(NONE)
        .field("theLibMajor", 3).field("theLibMinor", 2).field("theLibVersion", 5));
    // No configuration text read yet: the service's version word is unset.
    rows.add(run("qelServiceVersion", QelBase::qelServiceVersion).rc(NONE)
        .field("theServiceMajor", 255).field("theServiceMinor", 255).field("theServiceVersion", 65535));
    rows.add(run("qelFirmwareVersion", QelBase::qelFirmwareVersion).rc(NOT_OPENED)
        .field("theFirmwareMajor", 0).field("theFirmwareMinor", 0).field("theFirmwareVersion", 0));
    rows.add(row("qelGetDescription", QelBase::qelGetDescription).rc(NOT_OPENED).result(""));
    rows.add(row("qelGetModel", QelBase::qelGetModel).rc(NOT_OPENED).result(""));
    rows.add(row("qelGetSerialNumber", QelBase::qelGetSerialNumber).rc(NOT_OPENED).result(""));
    rows.add(row("qelGetMicrophoneCount", QelBase::qelGetMicrophoneCount).rc(NOT_OPENED).result(0));
    // The fake service reports a device found and a configuration loaded.
    rows.add(row("qelIsQelAvailable", QelBase::qelIsQelAvailable).rc(NONE).result(true));
    rows.add(row("qelIsUsbConnected", QelBase::qelIsUsbConnected).rc(NONE).result(true));
    rows.add(row("qelIsDeviceOpened", QelBase::qelIsDeviceOpened).rc(NONE).result(false));
    rows.add(run("qelClose", QelBase::qelClose).rc(NONE));
    rows.add(run("qelSetPowerState", q -> q.qelSetPowerState(true)).rc(OBSOLETE));
    rows.add(run("qelSetSampleRate", q -> q.qelSetSampleRate(50000)).rc(NOT_OPENED));
    rows.add(row("qelGetSampleRate", QelBase::qelGetSampleRate).rc(NOT_OPENED).field("theSampleRate", 0).result(0));
    rows.add(run("qelSetTimeDomainBlockSize", q -> q.qelSetTimeDomainBlockSize(256)).rc(NOT_OPENED));
    rows.add(row("qelGetTimeDomainBlockSize", QelBase::qelGetTimeDomainBlockSize).rc(NOT_OPENED).result(0));
    rows.add(run("qelSetTimeDomainEnabled", q -> q.qelSetTimeDomainEnabled(true)).rc(NOT_OPENED));
    rows.add(row("qelIsTimeDomainEnabled", QelBase::qelIsTimeDomainEnabled).rc(NOT_OPENED).result(true));
    rows.add(run("qelSetFrequencyDomainBlockSize", q -> q.qelSetFrequencyDomainBlockSize(256)).rc(NOT_OPENED));
    rows.add(row("qelGetFrequencyDomainBlockSize", QelBase::qelGetFrequencyDomainBlockSize).rc(NOT_OPENED).result(0));
    rows.add(run("qelSetFrequencyDomainEnabled", q -> q.qelSetFrequencyDomainEnabled(true)).rc(NOT_OPENED));
    rows.add(row("qelIsFrequencyDomainEnabled", QelBase::qelIsFrequencyDomainEnabled).rc(NOT_OPENED).result(true));
    rows.add(run("qelSetFrequencyDomainWindow", q -> q.qelSetFrequencyDomainWindow(1)).rc(NOT_OPENED));
    rows.add(row("qelGetFrequencyDomainWindow", QelBase::qelGetFrequencyDomainWindow).rc(NOT_OPENED).result(PRESET));
    rows.add(run("qelSetTimeDomainLoggingEnabled", q -> q.qelSetTimeDomainLoggingEnabled(true)).rc(NOT_OPENED));
    rows.add(row("qelIsTimeDomainLoggingEnabled", QelBase::qelIsTimeDomainLoggingEnabled).rc(OBSOLETE).result(false));
    rows.add(run("qelSetFrequencyDomainLoggingEnabled", q -> q.qelSetFrequencyDomainLoggingEnabled(false))
        .rc(NOT_OPENED));
    rows.add(row("qelIsFrequencyDomainLoggingEnabled", QelBase::qelIsFrequencyDomainLoggingEnabled).rc(OBSOLETE)
        .result(false));
    rows.add(run("qelSetLogfilePath", q -> q.qelSetLogfilePath("/tmp/logs")).rc(NOT_OPENED));
    rows.add(row("qelGetLogfilePath", QelBase::qelGetLogfilePath).rc(NOT_OPENED).result(""));
    rows.add(run("qelReadFrames", q -> q.qelReadFrames(td, fd, td.length, fd.length, 0)).rc(NOT_OPENED)
        .field("theTDFramesRead", 0).field("theFDFramesRead", 0));
    rows.add(row("qelGetTimeDomainFramesAvailable", QelBase::qelGetTimeDomainFramesAvailable).rc(NOT_OPENED)
        .result(PRESET));
    rows.add(row("qelGetFrequencyDomainFramesAvailable", QelBase::qelGetFrequencyDomainFramesAvailable)
        .rc(NOT_OPENED).result(PRESET));
    rows.add(run("qelStartInput", QelBase::qelStartInput).rc(NOT_OPENED));
    rows.add(run("qelStopInput", QelBase::qelStopInput).rc(NOT_OPENED));
    rows.add(row("qelGetStatus", QelBase::qelGetStatus).rc(NONE).field("theStatusUpdated", 1)
        .result(0x04000007 | 0x00020000 | 0x00040000 | 0x00400000 | 0x02000000));
    // The percentage is preset to 100 before the call gate.
    rows.add(row("qelGetOverflowWarning", QelBase::qelGetOverflowWarning).rc(NOT_OPENED).result(100));
    // Loading reads the file first.
    rows.add(run("qelLoadConfiguration", q -> q.qelLoadConfiguration("/nonexistent/a.xml".toCharArray()))
        .rc(0x23200424));
    rows.add(run("qelSaveConfiguration", q -> q.qelSaveConfiguration("/tmp/a.xml".toCharArray())).rc(NOT_OPENED));
    rows.add(run("qelSetTimeDomainFrameBufferEnabled", q -> q.qelSetTimeDomainFrameBufferEnabled(true)).rc(NONE));
    rows.add(run("qelSetTimeDomainFrameBufferSize", q -> q.qelSetTimeDomainFrameBufferSize(4)).rc(NOT_OPENED));
    rows.add(row("qelIsTimeDomainFrameBufferEnabled", QelBase::qelIsTimeDomainFrameBufferEnabled).rc(NOT_OPENED)
        .result(false));
    rows.add(row("qelGetTimeDomainFrameBufferSize", QelBase::qelGetTimeDomainFrameBufferSize).rc(NOT_OPENED)
        .result(0));
    rows.add(row("qelGetTimeDomainFrameBufferAvailable", QelBase::qelGetTimeDomainFrameBufferAvailable)
        .rc(NOT_OPENED).result(0));
    rows.add(run("qelSetFrequencyDomainFrameBufferEnabled", q -> q.qelSetFrequencyDomainFrameBufferEnabled(false))
        .rc(NONE));
    rows.add(run("qelSetFrequencyDomainFrameBufferSize", q -> q.qelSetFrequencyDomainFrameBufferSize(4))
        .rc(NOT_OPENED));
    rows.add(row("qelIsFrequencyDomainFrameBufferEnabled", QelBase::qelIsFrequencyDomainFrameBufferEnabled)
        .rc(NOT_OPENED).result(false));
    rows.add(row("qelGetFrequencyDomainFrameBufferSize", QelBase::qelGetFrequencyDomainFrameBufferSize)
        .rc(NOT_OPENED).result(0));
    rows.add(row("qelGetFrequencyDomainFrameBufferAvailable", QelBase::qelGetFrequencyDomainFrameBufferAvailable)
        .rc(NOT_OPENED).result(0));
    rows.add(run("qelGetMicrophoneCoordinates", q -> q.qelGetMicrophoneCoordinates(x, y, x.length))
        .rc(NOT_OPENED));
    // The count asked for is reported whatever the library did.
    rows.add(run("qelSetFrequencyDomainWindowCoefficients", q -> q.qelSetFrequencyDomainWindowCoefficients(c, 3))
        .rc(NOT_OPENED).field("theElementsWritten", 3));
    rows.add(run("qelSetFrequencyDomainOverlapEnabled", q -> q.qelSetFrequencyDomainOverlapEnabled(true))
        .rc(NOT_OPENED));
    rows.add(row("qelIsFrequencyDomainOverlapEnabled", QelBase::qelIsFrequencyDomainOverlapEnabled).rc(NOT_OPENED)
        .result(true));
    rows.add(run("qelSetFrequencyDomainSkipFrames", q -> q.qelSetFrequencyDomainSkipFrames(3)).rc(NONE));
    rows.add(run("qelSetFrequencyDomainTakeFrames", q -> q.qelSetFrequencyDomainTakeFrames(3)).rc(NONE));
    rows.add(row("qelGetFrequencyDomainSkipFrames", QelBase::qelGetFrequencyDomainSkipFrames).rc(NONE).result(0));
    rows.add(row("qelGetFrequencyDomainTakeFrames", QelBase::qelGetFrequencyDomainTakeFrames).rc(NONE).result(0));
    rows.add(run("qelSetTimeDomainSkipFrames", q -> q.qelSetTimeDomainSkipFrames(2)).rc(NOT_OPENED));
    rows.add(run("qelSetTimeDomainTakeFrames", q -> q.qelSetTimeDomainTakeFrames(2)).rc(NOT_OPENED));
    rows.add(row("qelGetTimeDomainSkipFrames", QelBase::qelGetTimeDomainSkipFrames).rc(NOT_OPENED).result(0));
    rows.add(row("qelGetTimeDomainTakeFrames", QelBase::qelGetTimeDomainTakeFrames).rc(NOT_OPENED).result(0));
    // The text of the last call's error.
    rows.add(row("qelGetErrorString", QelBase::qelGetErrorString).rc(NONE).result("Device has not been opened"));
    rows.add(row("qelWriteRegister", q -> q.qelWriteRegister(136, 1)).result(NOT_OPENED));
    rows.add(row("qelReadRegister", q -> q.qelReadRegister(1)).rc(NOT_OPENED).field("theStatusUpdated", 0)
        .result(0));
    rows.add(row("qelSetCalibrationEnabled", q -> q.qelSetCalibrationEnabled(true)).result(NOT_OPENED));
    rows.add(run("qelSetCalibrationCoefficients", q -> q.qelSetCalibrationCoefficients(c, 2)).rc(NOT_OPENED)
        .field("theElementsWritten", 0));
    rows.add(run("qelGetCalibrationCoefficients", q -> q.qelGetCalibrationCoefficients(c, 2)).rc(NOT_OPENED)
        .field("theElementsWritten", 0));
    rows.add(run("qelRestoreFactoryCoefficients", QelBase::qelRestoreFactoryCoefficients).rc(NOT_OPENED));
    rows.add(run("qelSetFactoryCalibration", q -> q.qelSetFactoryCalibration(c, 2)).rc(OBSOLETE)
        .field("theElementsWritten", 0));
    rows.add(run("qelGetFactoryCalibration", q -> q.qelGetFactoryCalibration(c, 2)).rc(OBSOLETE)
        .field("theElementsWritten", 0));
    rows.add(run("qelVHDLGetStatus", q -> q.qelVHDLGetStatus(null, 0)));
    // Last, as it ends the closed state.
    rows.add(run("qelOpen", QelBase::qelOpen).rc(NONE));
    return rows;
  }

  static void closedDevice(QelBase q) {
    final int[] td = new int[16];
    final int[] fd = new int[16];
    final float[] x = {7f, 7f};
    final float[] y = {8f, 8f};
    final double[] c = {0.5, 1.0, 0.25};
    final List<Row> rows = closedRows(td, fd, x, y, c);
    JniCheck.equal("natives in the table", 72, rows.size());
    runTable("closed", q, rows);
    // Nothing reached the arrays.
    JniCheck.check("closed: arrays untouched", Arrays.equals(td, new int[16]) && Arrays.equals(fd, new int[16])
        && Arrays.equals(x, new float[] {7f, 7f}) && Arrays.equals(y, new float[] {8f, 8f})
        && Arrays.equals(c, new double[] {0.5, 1.0, 0.25}));
  }

  // Sizes beyond their arrays or negative reach no export: 0x23200207,
  // counts 0, the arrays unchanged. Null arrays and Strings reach the
  // library as null pointers, which it refuses. An array with a count of 0
  // reaches it pinned, and it refuses the count (0x23200207), not a null
  // pointer.
  static void argumentCases(QelBase q) {
    final int[] td = new int[4];
    Arrays.fill(td, 55);
    final float[] x = new float[2];
    final float[] y = new float[2];
    final double[] c = {1.5, 2.5};
    record Case(String name, Runnable call, int rc, String countField) {}
    final List<Case> cases = List.of(
        new Case("coordinates n 10 of 2", () -> q.qelGetMicrophoneCoordinates(x, y, 10), OUT_OF_RANGE, null),
        new Case("coordinates n -1", () -> q.qelGetMicrophoneCoordinates(x, y, -1), OUT_OF_RANGE, null),
        new Case("read td 100 of 4", () -> q.qelReadFrames(td, null, 100, 0, 0), OUT_OF_RANGE, "theTDFramesRead"),
        new Case("read fd 100 of 4", () -> q.qelReadFrames(null, td, 0, 100, 0), OUT_OF_RANGE, "theFDFramesRead"),
        new Case("read td -1", () -> q.qelReadFrames(td, null, -1, 0, 0), OUT_OF_RANGE, "theTDFramesRead"),
        new Case("get calibration -1", () -> q.qelGetCalibrationCoefficients(c, -1), OUT_OF_RANGE,
            "theElementsWritten"),
        new Case("set calibration 5 of 2", () -> q.qelSetCalibrationCoefficients(c, 5), OUT_OF_RANGE,
            "theElementsWritten"),
        new Case("window 3 of 2", () -> q.qelSetFrequencyDomainWindowCoefficients(c, 3), OUT_OF_RANGE,
            "theElementsWritten"),
        new Case("log path null", () -> q.qelSetLogfilePath(null), NULL_POINTER, null),
        new Case("coordinates null", () -> q.qelGetMicrophoneCoordinates(null, y, 2), NULL_POINTER, null),
        new Case("set calibration null", () -> q.qelSetCalibrationCoefficients(null, 2), NULL_POINTER,
            "theElementsWritten"),
        new Case("factory null", () -> q.qelSetFactoryCalibration(null, 3), OBSOLETE, "theElementsWritten"),
        new Case("coordinates n 0", () -> q.qelGetMicrophoneCoordinates(x, y, 0), OUT_OF_RANGE, null),
        new Case("set calibration 0", () -> q.qelSetCalibrationCoefficients(c, 0), OUT_OF_RANGE,
            "theElementsWritten"),
        new Case("get calibration 0", () -> q.qelGetCalibrationCoefficients(c, 0), OUT_OF_RANGE,
            "theElementsWritten"),
        new Case("window 0", () -> q.qelSetFrequencyDomainWindowCoefficients(c, 0), OUT_OF_RANGE,
            "theElementsWritten"),
        new Case("window 0 of an empty array", () -> q.qelSetFrequencyDomainWindowCoefficients(new double[0], 0),
            OUT_OF_RANGE, "theElementsWritten"));
    for (Case k : cases) {
      fill(q, SENTINEL);
      k.call.run();
      JniCheck.equal(k.name + " theReturnValue", k.rc, get(q, "theReturnValue"));
      if (k.countField != null) JniCheck.equal(k.name + " " + k.countField, 0, get(q, k.countField));
    }
    final int[] all55 = new int[4];
    Arrays.fill(all55, 55);
    JniCheck.check("refused calls: arrays unchanged", Arrays.equals(td, all55) && Arrays.equals(x, new float[2])
        && Arrays.equals(y, new float[2]) && Arrays.equals(c, new double[] {1.5, 2.5}));
    // Size 0 passes no array: the library sees no TD buffer and refuses the
    // read as it would without the device, leaving td as it was.
    q.qelReadFrames(td, null, 0, 0, 1);
    JniCheck.check("read with size 0: td untouched", Arrays.equals(td, all55));
  }

  // The fake's frames: TD element i of frame n is n * 1000000 + i; FD
  // element i is the float n + (i % 1024) / 1024, which the library divides
  // by the block size and turns into an integer in the int[].
  static void frames(QelBase q) {
    final int mics = 40;
    final int block = 256;
    final int frame = mics * block;
    final int[] td = new int[frame * 8];
    final int[] fd = new int[frame * 8];
    Arrays.fill(td, 55);
    q.qelReadFrames(td, null, 0, 0, 1);
    JniCheck.equal("read while stopped", 0x2320040A, q.theReturnValue);
    final int[] all55 = td.clone();
    JniCheck.check("size 0 passes no TD array: td untouched", Arrays.equals(td, all55));

    q.qelSetFrequencyDomainEnabled(true);
    q.qelStartInput();
    JniCheck.equal("qelStartInput", 0, q.theReturnValue);
    int tdFrames = 0;
    int fdFrames = 0;
    int tdWrong = 0;
    int fdWrong = 0;
    // Frames 512 and up read as 2 and more: k * block reads as k.
    final long end = System.currentTimeMillis() + 30000;
    while (fdFrames < 600 && System.currentTimeMillis() < end) {
      Arrays.fill(fd, 55);
      q.qelReadFrames(td, fd, td.length, fd.length, 1);
      if (!JniCheck.equal("qelReadFrames", 0, q.theReturnValue)) break;
      for (int f = 0; f < q.theTDFramesRead; ++f, ++tdFrames) {
        for (int i = 0; i < frame; ++i) {
          if (td[f * frame + i] != tdFrames * 1000000 + i) {
            ++tdWrong;
            break;
          }
        }
      }
      for (int f = 0; f < q.theFDFramesRead; ++f, ++fdFrames) {
        for (int i = 0; i < frame; ++i) {
          final int expected = (int) ((fdFrames + (i % 1024) / 1024f) / block);
          if (fd[f * frame + i] != expected) {
            ++fdWrong;
            break;
          }
        }
      }
      // Nothing beyond the frames read was written.
      if (q.theFDFramesRead < 8 && fd[q.theFDFramesRead * frame] != 55) ++fdWrong;
    }
    JniCheck.check("FD frames read: " + fdFrames, fdFrames >= 600);
    JniCheck.check("TD frames read: " + tdFrames, tdFrames >= 8);
    JniCheck.equal("TD frames not exact", 0, tdWrong);
    JniCheck.equal("FD frames not exact", 0, fdWrong);
    q.qelStopInput();
    JniCheck.equal("qelStopInput", 0, q.theReturnValue);
  }

  // With the device open: the fake's values, every setter read back, any
  // non-zero value true.
  static List<Row> openRows(String root) {
    final List<Row> rows = new ArrayList<>();
    rows.add(run("qelLibraryVersion", QelBase::qelLibraryVersion).rc(NONE)
        .field("theLibMajor", 3).field("theLibMinor", 2).field("theLibVersion", 5));
    // As the service's configuration text says.
    rows.add(run("qelServiceVersion", QelBase::qelServiceVersion).rc(NONE)
        .field("theServiceMajor", 3).field("theServiceMinor", 2).field("theServiceVersion", 5));
    rows.add(run("qelFirmwareVersion", QelBase::qelFirmwareVersion).rc(NONE)
        .field("theFirmwareMajor", 2).field("theFirmwareMinor", 3).field("theFirmwareVersion", 20));
    rows.add(row("qelGetMicrophoneCount", QelBase::qelGetMicrophoneCount).rc(NONE).result(40));
    rows.add(row("qelIsQelAvailable", QelBase::qelIsQelAvailable).rc(NONE).result(true));
    rows.add(row("qelIsUsbConnected", QelBase::qelIsUsbConnected).rc(NONE).result(true));
    rows.add(row("qelIsDeviceOpened", QelBase::qelIsDeviceOpened).rc(NONE).result(true));
    rows.add(run("qelSetPowerState", q -> q.qelSetPowerState(false)).rc(OBSOLETE));
    rows.add(run("qelSetSampleRate", q -> q.qelSetSampleRate(25000)).rc(NONE));
    rows.add(row("qelGetSampleRate", QelBase::qelGetSampleRate).rc(NONE).field("theSampleRate", 25000).result(25000));
    rows.add(run("qelSetTimeDomainBlockSize", q -> q.qelSetTimeDomainBlockSize(512)).rc(NONE));
    rows.add(row("qelGetTimeDomainBlockSize", QelBase::qelGetTimeDomainBlockSize).rc(NONE).result(512));
    rows.add(run("qelSetFrequencyDomainBlockSize", q -> q.qelSetFrequencyDomainBlockSize(128)).rc(NONE));
    rows.add(row("qelGetFrequencyDomainBlockSize", QelBase::qelGetFrequencyDomainBlockSize).rc(NONE).result(128));
    rows.add(run("qelSetTimeDomainEnabled", q -> q.qelSetTimeDomainEnabled(false)).rc(NONE));
    rows.add(row("qelIsTimeDomainEnabled", QelBase::qelIsTimeDomainEnabled).rc(NONE).result(false));
    rows.add(run("qelSetTimeDomainEnabled", q -> q.qelSetTimeDomainEnabled(true)).rc(NONE));
    rows.add(row("qelIsTimeDomainEnabled", QelBase::qelIsTimeDomainEnabled).rc(NONE).result(true));
    rows.add(run("qelSetFrequencyDomainEnabled", q -> q.qelSetFrequencyDomainEnabled(false)).rc(NONE));
    rows.add(row("qelIsFrequencyDomainEnabled", QelBase::qelIsFrequencyDomainEnabled).rc(NONE).result(false));
    rows.add(run("qelSetFrequencyDomainWindow", q -> q.qelSetFrequencyDomainWindow(2)).rc(NONE));
    rows.add(row("qelGetFrequencyDomainWindow", QelBase::qelGetFrequencyDomainWindow).rc(NONE).result(2));
    rows.add(run("qelSetTimeDomainLoggingEnabled", q -> q.qelSetTimeDomainLoggingEnabled(true)).rc(NONE));
    rows.add(run("qelSetTimeDomainLoggingEnabled", q -> q.qelSetTimeDomainLoggingEnabled(false)).rc(NONE));
    rows.add(row("qelIsTimeDomainLoggingEnabled", QelBase::qelIsTimeDomainLoggingEnabled).rc(OBSOLETE).result(false));
    rows.add(run("qelSetFrequencyDomainLoggingEnabled", q -> q.qelSetFrequencyDomainLoggingEnabled(true)).rc(NONE));
    rows.add(run("qelSetFrequencyDomainLoggingEnabled", q -> q.qelSetFrequencyDomainLoggingEnabled(false))
        .rc(NONE));
    rows.add(row("qelIsFrequencyDomainLoggingEnabled", QelBase::qelIsFrequencyDomainLoggingEnabled).rc(OBSOLETE)
        .result(false));
    // A name under the data-log root, non-ASCII characters included, both
    // ways as modified UTF-8.
    rows.add(run("qelSetLogfilePath", q -> q.qelSetLogfilePath("run-\u00e4\u20ac")).rc(NONE));
    rows.add(row("qelGetLogfilePath", q -> q.qelGetLogfilePath().endsWith("\\run-\u00e4\u20ac")).rc(NONE)
        .result(true));
    rows.add(run("qelSetTimeDomainFrameBufferEnabled", q -> q.qelSetTimeDomainFrameBufferEnabled(false)).rc(NONE));
    rows.add(row("qelIsTimeDomainFrameBufferEnabled", QelBase::qelIsTimeDomainFrameBufferEnabled).rc(NONE)
        .result(false));
    rows.add(run("qelSetTimeDomainFrameBufferSize", q -> q.qelSetTimeDomainFrameBufferSize(4)).rc(NONE));
    rows.add(row("qelIsTimeDomainFrameBufferEnabled", QelBase::qelIsTimeDomainFrameBufferEnabled).rc(NONE)
        .result(true));
    rows.add(row("qelGetTimeDomainFrameBufferSize", QelBase::qelGetTimeDomainFrameBufferSize).rc(NONE).result(4));
    rows.add(run("qelSetFrequencyDomainFrameBufferSize", q -> q.qelSetFrequencyDomainFrameBufferSize(3)).rc(NONE));
    rows.add(row("qelIsFrequencyDomainFrameBufferEnabled", QelBase::qelIsFrequencyDomainFrameBufferEnabled).rc(NONE)
        .result(true));
    rows.add(row("qelGetFrequencyDomainFrameBufferSize", QelBase::qelGetFrequencyDomainFrameBufferSize).rc(NONE)
        .result(3));
    rows.add(run("qelSetFrequencyDomainOverlapEnabled", q -> q.qelSetFrequencyDomainOverlapEnabled(true)).rc(NONE));
    rows.add(row("qelIsFrequencyDomainOverlapEnabled", QelBase::qelIsFrequencyDomainOverlapEnabled).rc(NONE)
        .result(true));
    rows.add(run("qelSetFrequencyDomainSkipFrames", q -> q.qelSetFrequencyDomainSkipFrames(5)).rc(NONE));
    rows.add(run("qelSetFrequencyDomainTakeFrames", q -> q.qelSetFrequencyDomainTakeFrames(5)).rc(NONE));
    rows.add(row("qelGetFrequencyDomainSkipFrames", QelBase::qelGetFrequencyDomainSkipFrames).rc(NONE).result(0));
    rows.add(row("qelGetFrequencyDomainTakeFrames", QelBase::qelGetFrequencyDomainTakeFrames).rc(NONE).result(0));
    rows.add(run("qelSetTimeDomainSkipFrames", q -> q.qelSetTimeDomainSkipFrames(2)).rc(NONE));
    rows.add(run("qelSetTimeDomainTakeFrames", q -> q.qelSetTimeDomainTakeFrames(3)).rc(NONE));
    rows.add(row("qelGetTimeDomainSkipFrames", QelBase::qelGetTimeDomainSkipFrames).rc(NONE).result(2));
    rows.add(row("qelGetTimeDomainTakeFrames", QelBase::qelGetTimeDomainTakeFrames).rc(NONE).result(3));
    rows.add(row("qelGetErrorString", QelBase::qelGetErrorString).rc(NONE).result("Success"));
    // A register written through the service and read back from it.
    rows.add(row("qelWriteRegister", q -> q.qelWriteRegister(232, 777)).result(NONE));
    rows.add(row("qelReadRegister", q -> q.qelReadRegister(232)).rc(NONE).field("theStatusUpdated", 1).result(777));
    rows.add(row("qelReadRegister", q -> q.qelReadRegister(1)).rc(NONE).field("theStatusUpdated", 1)
        .result(0x00020314));
    rows.add(run("qelVHDLGetStatus", q -> q.qelVHDLGetStatus(null, 0)));
    return rows;
  }

  // Waits up to 5 s for a line of the fake's request log.
  static boolean logged(String root, String prefix) {
    final long end = System.currentTimeMillis() + 5000;
    do {
      try {
        for (String line : Files.readAllLines(Path.of(root, "requests.log"))) {
          if (line.startsWith(prefix)) return true;
        }
        Thread.sleep(20);
      } catch (IOException | InterruptedException e) {
        return false;
      }
    } while (System.currentTimeMillis() < end);
    return false;
  }

  // The FNV-1a hash of the values as little-endian 32-bit floats.
  static int floatBytesHash(double[] values) {
    int hash = 0x811C9DC5;
    for (double v : values) {
      final int bits = Float.floatToRawIntBits((float) v);
      for (int b = 0; b < 4; ++b) hash = (hash ^ ((bits >>> (8 * b)) & 0xFF)) * 0x01000193;
    }
    return hash;
  }

  static void openDevice(QelBase q) {
    final String root = System.getenv("QEL_ROOT");
    frames(q);
    runTable("open", q, openRows(root));
    fill(q, SENTINEL);
    final int status = q.qelGetStatus();
    JniCheck.check("status word shows the device open", (status & 0x20) != 0 && q.theStatusUpdated == 1);
    // The window goes to the service as n floats, each the double rounded
    // to float, in order: the fake logs the hash of the bytes it received.
    q.qelSetFrequencyDomainBlockSize(256);
    final double[] window = new double[256];
    for (int i = 0; i < window.length; ++i) window[i] = 0.25 + i / 341.0;
    q.qelSetFrequencyDomainWindowCoefficients(window, 256);
    JniCheck.equal("window coefficients", "0 256", q.theReturnValue + " " + q.theElementsWritten);
    JniCheck.check("the service got the 256 floats",
        logged(root, String.format("request 275 256 0 1024 FFT_WINDOW fnv1a=%08x", floatBytesHash(window))));
    // The path ends at its first zero character.
    q.qelSaveConfiguration((root + "/a.xml\0junk").toCharArray());
    JniCheck.equal("save configuration", 0, q.theReturnValue);
    JniCheck.check("a.xml saved", Files.exists(Path.of(root, "a.xml")));
    q.qelClose();
    JniCheck.equal("qelClose", 0, q.theReturnValue);
    q.qelIsDeviceOpened();
    JniCheck.equal("closed again", false, q.qelIsDeviceOpened());
  }

  public static void main(String[] args) {
    final QelBase q = new QelBase();
    closedDevice(q);
    argumentCases(q);
    openDevice(q);
    JniCheck.finish();
  }
}
