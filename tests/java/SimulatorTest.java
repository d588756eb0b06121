// The natives over the client library against QelService on the simulated
// device (64 microphones, VHDL_VER 0x00020314), with the device's ramp or
// sine pattern as its first argument says.
//  ramp: identity, frames exact and continuous for 2 s, the scan order
//        refused while started, calibration written and read back.
//  sine: microphone m's FD frames peak at complex pair 8 + m.
import com.orv.qel.QelBase;
import java.util.Arrays;

public class SimulatorTest {
  static final int BLOCK = 256;
  static final int MICS = 64;
  static final int FRAME = MICS * BLOCK;
  static final long OPEN_WAIT_MS = 30000;

  static void open(QelBase q) {
    final long by = System.currentTimeMillis() + OPEN_WAIT_MS;
    do {
      q.qelOpen();
    } while (q.theReturnValue != 0 && System.currentTimeMillis() < by);
    JniCheck.equal("qelOpen", 0, q.theReturnValue);
  }

  static int ramp(long frame, int mic, int index) {
    return (int) (((frame & 0x7FF) << 20) | ((mic & 0x1FF) << 11) | (index & 0x7FF));
  }

  static void identity(QelBase q) {
    JniCheck.equal("microphones", MICS, q.qelGetMicrophoneCount());
    q.qelLibraryVersion();
    JniCheck.equal("library version", "0 3.2.5",
        q.theReturnValue + " " + q.theLibMajor + "." + q.theLibMinor + "." + q.theLibVersion);
    q.qelServiceVersion();
    JniCheck.equal("service version", "0 3.2.5",
        q.theReturnValue + " " + q.theServiceMajor + "." + q.theServiceMinor + "." + q.theServiceVersion);
    q.qelFirmwareVersion();
    JniCheck.equal("firmware version", "0 2.3.20",
        q.theReturnValue + " " + q.theFirmwareMajor + "." + q.theFirmwareMinor + "." + q.theFirmwareVersion);
    // VHDL_VER as the register reads it.
    q.theStatusUpdated = -77;
    JniCheck.equal("register 1", 0x00020314, q.qelReadRegister(1));
    JniCheck.equal("register 1 valid", 1, q.theStatusUpdated);
    // The controller's texts, not the array's.
    JniCheck.check("model", !q.qelGetModel().isEmpty() && q.theReturnValue == 0);
    JniCheck.check("serial number", !q.qelGetSerialNumber().isEmpty() && q.theReturnValue == 0);
    JniCheck.check("description", !q.qelGetDescription().isEmpty() && q.theReturnValue == 0);
  }

  static void rampFrames(QelBase q) {
    final int[] td = new int[FRAME * 4];
    final int[] fd = new int[FRAME * 8];
    q.qelStartInput();
    JniCheck.equal("qelStartInput", 0, q.theReturnValue);
    long frames = 0;
    long fdFrames = 0;
    long wrong = 0;
    long gaps = 0;
    long next = -1;
    final long end = System.currentTimeMillis() + 2000;
    while (System.currentTimeMillis() < end) {
      q.qelReadFrames(td, fd, td.length, fd.length, 1);
      if (!JniCheck.equal("qelReadFrames", 0, q.theReturnValue)) break;
      for (int f = 0; f < q.theTDFramesRead; ++f) {
        final int base = f * FRAME;
        final long number = (td[base] >>> 20) & 0x7FF;
        if (next >= 0 && number != (next & 0x7FF)) ++gaps;
        next = number + 1;
        for (int m = 0; m < MICS; ++m) {
          for (int i = 0; i < BLOCK; ++i) {
            if (td[base + m * BLOCK + i] != ramp(number, m, i)) {
              ++wrong;
              m = MICS;
              break;
            }
          }
        }
        ++frames;
      }
      fdFrames += q.theFDFramesRead;
    }
    JniCheck.check("TD frames came: " + frames, frames > 10);
    JniCheck.check("FD frames came: " + fdFrames, fdFrames > 10);
    JniCheck.equal("TD frames off the ramp", 0L, wrong);
    JniCheck.equal("gaps in the frame numbers", 0L, gaps);
    q.qelStopInput();
    JniCheck.equal("qelStopInput", 0, q.theReturnValue);
  }

  // The natives read in block order: a scan order set while stopped cannot
  // be turned back once acquisition runs.
  static void scanOrderWhileStarted(QelBase q) {
    JniCheck.equal("scan order while stopped", 0, q.qelWriteRegister(136, 1));
    q.qelStartInput();
    final int[] td = new int[FRAME];
    q.qelReadFrames(td, null, td.length, 0, 1);
    JniCheck.equal("read with scan order, started", 0x23200409, q.theReturnValue);
    q.qelStopInput();
    q.qelReadFrames(td, null, td.length, 0, 0);
    JniCheck.equal("order back to block once stopped", 0, q.qelReadRegister(136));
  }

  static void calibration(QelBase q) {
    final double[] written = new double[MICS];
    for (int m = 0; m < MICS; ++m) written[m] = 0.75 + m / 128.0;  // exact in single precision
    q.qelSetCalibrationCoefficients(written, MICS);
    JniCheck.equal("calibration written", "0 64", q.theReturnValue + " " + q.theElementsWritten);
    final double[] read = new double[MICS];
    q.qelGetCalibrationCoefficients(read, MICS);
    JniCheck.equal("calibration read", "0 64", q.theReturnValue + " " + q.theElementsWritten);
    JniCheck.check("calibration read back equal: " + Arrays.toString(read), Arrays.equals(written, read));
  }

  static void sinePeaks(QelBase q) {
    q.qelSetFrequencyDomainEnabled(true);
    q.qelSetFrequencyDomainOverlapEnabled(false);
    q.qelStartInput();
    final int[] fd = new int[FRAME * 2];
    int frames = 0;
    for (int tries = 0; tries < 50 && frames == 0; ++tries) {
      q.qelReadFrames(null, fd, 0, fd.length, 1);
      frames = q.theFDFramesRead;
    }
    q.qelStopInput();
    if (!JniCheck.check("FD frames came", frames > 0)) return;
    // Microphone m's block/2 complex pairs: integers, the bin divided by the
    // block size.
    int wrong = 0;
    for (int m = 0; m < MICS; ++m) {
      int peak = 0;
      double best = -1;
      for (int k = 0; k < BLOCK / 2; ++k) {
        final double re = fd[m * BLOCK + 2 * k];
        final double im = fd[m * BLOCK + 2 * k + 1];
        final double power = re * re + im * im;
        if (power > best) {
          best = power;
          peak = k;
        }
      }
      if (peak != 8 + m) {
        if (++wrong <= 3) System.out.println("microphone " + m + " peaks at pair " + peak);
      }
    }
    JniCheck.equal("microphones whose peak is not at pair 8 + m", 0, wrong);
  }

  public static void main(String[] args) {
    final QelBase q = new QelBase();
    open(q);
    q.qelSetTimeDomainBlockSize(BLOCK);
    q.qelSetFrequencyDomainBlockSize(BLOCK);
    JniCheck.equal("block size", BLOCK, q.qelGetTimeDomainBlockSize());
    if (args.length > 0 && args[0].equals("sine")) {
      sinePeaks(q);
    } else {
      identity(q);
      q.qelSetFrequencyDomainEnabled(true);
      rampFrames(q);
      scanOrderWhileStarted(q);
      calibration(q);
    }
    q.qelClose();
    JniCheck.equal("qelClose", 0, q.theReturnValue);
    JniCheck.finish();
  }
}
