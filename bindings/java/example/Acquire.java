// Acquire: a small Java application of the QelAccess library through
// com.orv.qel.QelBase.
//
// It opens the device, sets the block size to 256, enables TD and FD
// frames, acquires for a few seconds while reading every frame, stops,
// closes and prints a summary. It checks every TD frame against the
// simulated device's ramp pattern (sample i of microphone m in acquired frame
// k is (k & 0x7FF) << 20 | (m & 0x1FF) << 11 | (i & 0x7FF)) and that the
// frame numbers follow one another. The exit status is 0 only when frames
// came and every check held.
//
//   java -Djava.library.path=<lib> -cp <QelBase.jar>:. Acquire [seconds]   default 2
//
// Calls of QelBase must come from one thread at a time; this one uses only
// its main thread.
import com.orv.qel.QelBase;

public class Acquire {
  static final int BLOCK = 256;
  static final int FRAMES_PER_READ = 8;
  static final long SERVICE_WAIT_MS = 30000;
  static final int BAD_SERVICE = 0x23200407;
  // What the library's last-error text names when it cannot reach the
  // service and waiting will not help: a QEL_PORT_BASE that is no port base,
  // a port held by a process of another user, a service that does not serve
  // this user. (The library raises these at a raising site of their own,
  // which QelBase does not show: theReturnValue reads the code without it.)
  static final String[] FINAL_REASONS = {"QEL_PORT_BASE is ", " is held by a process of user ", " does not serve user "};

  // True when qelOpen failed in a way that waiting will not mend.
  static boolean finalFailure(QelBase qel) {
    if (qel.theReturnValue != BAD_SERVICE) return false;
    final String text = qel.qelGetErrorString();
    qel.theReturnValue = BAD_SERVICE;  // the text query sets it to 0
    for (String reason : FINAL_REASONS) {
      if (text.contains(reason)) return true;
    }
    return false;
  }

  static int ramp(long frame, int mic, int index) {
    return (int) (((frame & 0x7FF) << 20) | ((mic & 0x1FF) << 11) | (index & 0x7FF));
  }

  static boolean failed(QelBase qel, String what) {
    if (qel.theReturnValue == 0) return false;
    System.err.printf("Acquire: %s failed: 0x%08X %s%n", what, qel.theReturnValue, qel.qelGetErrorString());
    return true;
  }

  public static void main(String[] args) {
    final double seconds = args.length > 0 ? Double.parseDouble(args[0]) : 2.0;
    final QelBase qel = new QelBase();

    // The service may still be coming up or finding the device; a failure
    // that waiting will not mend ends the wait at once.
    final long openBy = System.currentTimeMillis() + SERVICE_WAIT_MS;
    do {
      qel.qelOpen();
    } while (qel.theReturnValue != 0 && !finalFailure(qel) && System.currentTimeMillis() < openBy);
    if (failed(qel, "qelOpen")) System.exit(1);

    qel.qelSetTimeDomainBlockSize(BLOCK);
    if (failed(qel, "qelSetTimeDomainBlockSize")) System.exit(1);
    qel.qelSetTimeDomainEnabled(true);
    qel.qelSetFrequencyDomainEnabled(true);
    if (failed(qel, "qelSetFrequencyDomainEnabled")) System.exit(1);
    final int mics = qel.qelGetMicrophoneCount();
    if (failed(qel, "qelGetMicrophoneCount")) System.exit(1);
    final int frameValues = mics * BLOCK;
    final int[] td = new int[frameValues * FRAMES_PER_READ];
    final int[] fd = new int[frameValues * FRAMES_PER_READ];

    qel.qelStartInput();
    if (failed(qel, "qelStartInput")) System.exit(1);
    long tdFrames = 0;
    long fdFrames = 0;
    long wrongFrames = 0;
    long gaps = 0;
    long next = -1;
    final long end = System.currentTimeMillis() + (long) (seconds * 1000);
    boolean readFailed = false;
    while (System.currentTimeMillis() < end) {
      qel.qelReadFrames(td, fd, td.length, fd.length, 1);
      if (failed(qel, "qelReadFrames")) {
        readFailed = true;
        break;
      }
      for (int f = 0; f < qel.theTDFramesRead; ++f) {
        final int base = f * frameValues;
        final long number = (td[base] >>> 20) & 0x7FF;
        if (next >= 0 && number != (next & 0x7FF)) ++gaps;
        boolean exact = true;
        for (int m = 0; m < mics && exact; ++m) {
          for (int i = 0; i < BLOCK; ++i) {
            if (td[base + m * BLOCK + i] != ramp(number, m, i)) {
              exact = false;
              break;
            }
          }
        }
        if (!exact) ++wrongFrames;
        next = number + 1;
        ++tdFrames;
      }
      fdFrames += qel.theFDFramesRead;
    }
    qel.qelStopInput();
    final boolean stopFailed = failed(qel, "qelStopInput");
    qel.qelClose();
    final boolean closeFailed = failed(qel, "qelClose");

    System.out.printf("Acquire: %d microphones, block %d: %d TD frames (%d not the ramp, %d gaps), %d FD frames%n",
        mics, BLOCK, tdFrames, wrongFrames, gaps, fdFrames);
    final boolean ok = !readFailed && !stopFailed && !closeFailed && tdFrames > 0 && fdFrames > 0
        && wrongFrames == 0 && gaps == 0;
    System.exit(ok ? 0 : 1);
  }
}
