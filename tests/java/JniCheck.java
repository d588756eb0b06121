// The checks of one test program: each check is counted and a failed one
// printed with what was seen; the program ends with "N passed, N failed" and
// exits 1 when any check failed.
import java.util.Objects;

final class JniCheck {
  private static int passed;
  private static int failed;

  private JniCheck() {}

  static boolean check(String what, boolean ok) {
    if (ok) {
      ++passed;
    } else {
      ++failed;
      System.out.println("FAILED: " + what);
    }
    return ok;
  }

  static boolean equal(String what, Object expected, Object actual) {
    return check(what + ": expected " + show(expected) + ", got " + show(actual), Objects.deepEquals(expected, actual));
  }

  static String show(Object value) {
    if (value instanceof Integer i) return i + " (0x" + Integer.toHexString(i) + ")";
    if (value instanceof String s) return "\"" + s + "\"";
    return String.valueOf(value);
  }

  static void finish() {
    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}
