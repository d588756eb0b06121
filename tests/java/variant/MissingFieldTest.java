// A native whose field the calling class lacks skips that field: it still
// returns its value and writes theReturnValue, and leaves no exception
// pending (one would be thrown when the native returns).
import com.orv.qel.QelBase;

public class MissingFieldTest {
  public static void main(String[] args) {
    final QelBase q = new QelBase();
    try {
      q.qelOpen();
      JniCheck.equal("qelOpen", 0, q.theReturnValue);
      q.theReturnValue = -77;
      final int rate = q.qelGetSampleRate();
      JniCheck.equal("theReturnValue written", 0, q.theReturnValue);
      JniCheck.equal("the rate returned", 50000, rate);
      // The next native runs normally.
      q.theStatusUpdated = -77;
      JniCheck.equal("next native's result", 0x00020314, q.qelReadRegister(1));
      JniCheck.equal("next native's field", 1, q.theStatusUpdated);
    } catch (Throwable t) {
      JniCheck.check("no exception: " + t, false);
    }
    JniCheck.finish();
  }
}
