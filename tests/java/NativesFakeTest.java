// The natives of QelBase over the real client library, against the fake
// service: every native as one row of a table (the fields set to -77 before,
// then theReturnValue, the fields the native names and its result checked,
// every other field still -77), then the read path and the argument cases
// that must reach no export.
import com.orv.qel.QelBase;
import java.lang.reflect.Field;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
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

  // Rows whose exports the client library does not provide yet (they answer
  // 0x23201003 after the call gate); enabled once it does.
  static final Set<String> PENDING = Set.of("qelGetOverflowWarning", "qelLoadConfiguration",
      // Needs a configuration text that the fake service serves.
      "qelOpen");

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
    int pending = 0;
    for (Row r : rows) {
      if (PENDING.contains(r.name)) {
        ++pending;
        continue;
      }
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
    System.out.println(title + ": " + (rows.size() - pending) + " rows checked, " + pending + " pending");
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
  // library as null pointers, which it refuses.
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
        new Case("factory null", () -> q.qelSetFactoryCalibration(null, 3), OBSOLETE, "theElementsWritten"));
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

  public static void main(String[] args) {
    final QelBase q = new QelBase();
    closedDevice(q);
    argumentCases(q);
    JniCheck.finish();
  }
}
