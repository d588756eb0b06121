// Reads TD and FD frames through QelBase.qelReadFrames as fast as they come
// for a while and prints one line:
//   java BLOCK frames/s F cpu C% blocked B overflow O [rate R mics M]
// with F the TD frames per second, C the JVM's CPU time as a share of the
// wall time, and B, O whether the status word ever showed the blocked or
// overflow bit.
//
//   ReadBench BLOCK SECONDS [FAMILY RATE]
// FAMILY selects the sample-rate family (register 72) that RATE is taken
// from.
import com.orv.qel.QelBase;
import java.lang.management.ManagementFactory;

public class ReadBench {
  static final int FRAMES_PER_READ = 4;

  public static void main(String[] args) {
    final int block = Integer.parseInt(args[0]);
    final double seconds = Double.parseDouble(args[1]);
    final QelBase q = new QelBase();
    final long openBy = System.currentTimeMillis() + 30000;
    do {
      q.qelOpen();
    } while (q.theReturnValue != 0 && System.currentTimeMillis() < openBy);
    if (args.length > 3) {
      final int family = q.qelWriteRegister(72, Integer.parseInt(args[2]));
      q.qelSetSampleRate(Integer.parseInt(args[3]));
      if (family != 0 || q.theReturnValue != 0) {
        System.err.printf("ReadBench: rate refused: 0x%08X 0x%08X%n", family, q.theReturnValue);
        System.exit(1);
      }
    }
    q.qelSetTimeDomainBlockSize(block);
    q.qelSetFrequencyDomainBlockSize(block);
    q.qelSetFrequencyDomainEnabled(true);
    q.qelSetFrequencyDomainOverlapEnabled(false);
    final int mics = q.qelGetMicrophoneCount();
    final int frame = mics * block;
    if (q.theReturnValue != 0) {
      System.err.printf("ReadBench: setup failed: 0x%08X %s%n", q.theReturnValue, q.qelGetErrorString());
      System.exit(1);
    }
    final int[] td = new int[frame * FRAMES_PER_READ];
    final int[] fd = new int[frame * FRAMES_PER_READ];
    q.qelStartInput();
    final com.sun.management.OperatingSystemMXBean os =
        (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
    final long cpu0 = os.getProcessCpuTime();
    final long t0 = System.nanoTime();
    final long end = t0 + (long) (seconds * 1e9);
    long frames = 0;
    int status = 0;
    String failure = "";
    while (System.nanoTime() < end) {
      q.qelReadFrames(td, fd, td.length, fd.length, 1);
      if (q.theReturnValue != 0) {
        failure = String.format(" read failed after %.1f s: 0x%08X %s", (System.nanoTime() - t0) / 1e9,
            q.theReturnValue, q.qelGetErrorString());
        status |= q.qelGetStatus();
        break;
      }
      frames += q.theTDFramesRead;
      status |= q.qelGetStatus();
    }
    final double wall = (System.nanoTime() - t0) / 1e9;
    final double cpu = (os.getProcessCpuTime() - cpu0) / 1e9;
    final String settings = args.length > 3 ? " rate " + q.qelGetSampleRate() + " mics " + mics : "";
    q.qelStopInput();
    q.qelClose();
    System.out.printf("java %d frames/s %.1f cpu %.0f%% blocked %d overflow %d%s%s%n", block, frames / wall,
        100 * cpu / wall, (status & 0x400) != 0 ? 1 : 0, (status & 0x800) != 0 ? 1 : 0,
        settings, failure);
    System.exit(failure.isEmpty() ? 0 : 1);
  }
}
