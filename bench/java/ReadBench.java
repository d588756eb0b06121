// Reads TD and FD frames through QelBase.qelReadFrames as fast as they come
// for a while and prints one line:
//   java BLOCK frames/s F cpu C% blocked B overflow O
// with F the TD frames per second, C the JVM's CPU time as a share of the
// wall time, and B, O whether the status word ever showed the blocked or
// overflow bit.
//
//   ReadBench BLOCK SECONDS [RATE]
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
    if (args.length > 2) q.qelSetSampleRate(Integer.parseInt(args[2]));
    q.qelSetTimeDomainBlockSize(block);
    q.qelSetFrequencyDomainBlockSize(block);
    q.qelSetFrequencyDomainEnabled(true);
    q.qelSetFrequencyDomainOverlapEnabled(false);
    final int frame = q.qelGetMicrophoneCount() * block;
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
    while (System.nanoTime() < end) {
      q.qelReadFrames(td, fd, td.length, fd.length, 1);
      if (q.theReturnValue != 0) {
        System.err.printf("ReadBench: read failed: 0x%08X %s%n", q.theReturnValue, q.qelGetErrorString());
        System.exit(1);
      }
      frames += q.theTDFramesRead;
      status |= q.qelGetStatus();
    }
    final double wall = (System.nanoTime() - t0) / 1e9;
    final double cpu = (os.getProcessCpuTime() - cpu0) / 1e9;
    q.qelStopInput();
    q.qelClose();
    System.out.printf("java %d frames/s %.1f cpu %.0f%% blocked %d overflow %d%n", block, frames / wall,
        100 * cpu / wall, (status & 0x400) != 0 ? 1 : 0, (status & 0x800) != 0 ? 1 : 0);
  }
}
