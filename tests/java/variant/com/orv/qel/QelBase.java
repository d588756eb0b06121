package com.orv.qel;

// A QelBase as an application may declare it: without theSampleRate and
// with only some of the natives.
public class QelBase {
  static {
    System.loadLibrary("QelJniBase");
  }

  public int theReturnValue;
  public int theStatusUpdated;

  public native void qelOpen();
  public native int qelGetSampleRate();
  public native int qelReadRegister(int register);
}
