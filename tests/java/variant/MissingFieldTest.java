// A native whose field the calling class lacks skips that field: it still
// returns its value and writes theReturnValue, and leaves no exception
// pending (one would be thrown when the native returns).
import com.orv.qel.QelBase;

public class MissingFieldTest {
  public static void main(String[] args) {
    final QelBase q = new QelBase();
    try {
      q.theReturnValue = -77;
      final int rate = q.qelGetSampleRate();
      JniCheck.equal("theReturnValue written", 0x23200309, q.theReturnValue);
      JniCheck.equal("result", 0, rate);
      // The next native runs normally.
      q.theStatusUpdated = -77;
      q.qelReadRegister(1);
      JniCheck.equal("next native: theStatusUpdated", 0, q.theStatusUpdated);
    } catch (Throwable t) {
      JniCheck.check("no exception: " + t, false);
    }
    JniCheck.finish();
  }
}
