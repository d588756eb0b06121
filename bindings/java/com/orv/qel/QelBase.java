package com.orv.qel;

/**
 * Java access to the QelAccess client library. Every native method calls the
 * library and puts its result code into {@link #theReturnValue} (0 for
 * success); no method throws. Values come back as the method's result or in
 * the int fields below.
 *
 * <p>The natives take no lock and the library serves one calling thread at a
 * time: call the methods of all QelBase objects of a process from one thread
 * at a time.
 */
public class QelBase {
  static {
    System.loadLibrary("QelJniBase");
  }

  public int theReturnValue;
  public int theLibMajor;
  public int theLibMinor;
  public int theLibVersion;
  public int theServiceMajor;
  public int theServiceMinor;
  public int theServiceVersion;
  public int theFirmwareMajor;
  public int theFirmwareMinor;
  public int theFirmwareVersion;
  public int theSampleRate;
  public int theTDFramesRead;
  public int theFDFramesRead;
  public int theStatusUpdated;
  public int theElementsWritten;

  public native void qelLibraryVersion();
  public native void qelServiceVersion();
  public native void qelFirmwareVersion();
  /** The controller's description, model and serial number. */
  public native String qelGetDescription();
  public native String qelGetModel();
  public native String qelGetSerialNumber();
  public native int qelGetMicrophoneCount();
  public native boolean qelIsQelAvailable();
  public native boolean qelIsUsbConnected();
  public native boolean qelIsDeviceOpened();
  public native void qelClose();
  public native void qelOpen();
  /** Obsolete: changes nothing. */
  public native void qelSetPowerState(boolean on);
  public native void qelSetSampleRate(int rate);
  public native int qelGetSampleRate();
  public native void qelSetTimeDomainBlockSize(int size);
  public native int qelGetTimeDomainBlockSize();
  public native void qelSetTimeDomainEnabled(boolean on);
  public native boolean qelIsTimeDomainEnabled();
  public native void qelSetFrequencyDomainBlockSize(int size);
  public native int qelGetFrequencyDomainBlockSize();
  public native void qelSetFrequencyDomainEnabled(boolean on);
  public native boolean qelIsFrequencyDomainEnabled();
  public native void qelSetFrequencyDomainWindow(int type);
  public native int qelGetFrequencyDomainWindow();
  public native void qelSetTimeDomainLoggingEnabled(boolean on);
  /** Obsolete: false. */
  public native boolean qelIsTimeDomainLoggingEnabled();
  public native void qelSetFrequencyDomainLoggingEnabled(boolean on);
  /** Obsolete: false. */
  public native boolean qelIsFrequencyDomainLoggingEnabled();
  public native void qelSetLogfilePath(String path);
  public native String qelGetLogfilePath();
  /**
   * Reads TD and FD frames in block order, FD values as integers. A size of
   * 0 reads no frames of that kind; a size beyond its array reads nothing.
   */
  public native void qelReadFrames(int[] td, int[] fd, int tdSize, int fdSize, int wait);
  public native int qelGetTimeDomainFramesAvailable();
  public native int qelGetFrequencyDomainFramesAvailable();
  public native void qelStartInput();
  public native void qelStopInput();
  public native int qelGetStatus();
  public native int qelGetOverflowWarning();
  /** The path ends at the array's end or at its first zero character. */
  public native void qelLoadConfiguration(char[] path);
  public native void qelSaveConfiguration(char[] path);
  public native void qelSetTimeDomainFrameBufferEnabled(boolean on);
  public native void qelSetTimeDomainFrameBufferSize(int frames);
  public native boolean qelIsTimeDomainFrameBufferEnabled();
  public native int qelGetTimeDomainFrameBufferSize();
  public native int qelGetTimeDomainFrameBufferAvailable();
  public native void qelSetFrequencyDomainFrameBufferEnabled(boolean on);
  public native void qelSetFrequencyDomainFrameBufferSize(int frames);
  public native boolean qelIsFrequencyDomainFrameBufferEnabled();
  public native int qelGetFrequencyDomainFrameBufferSize();
  public native int qelGetFrequencyDomainFrameBufferAvailable();
  public native void qelGetMicrophoneCoordinates(float[] x, float[] y, int n);
  public native void qelSetFrequencyDomainWindowCoefficients(double[] coefficients, int n);
  public native void qelSetFrequencyDomainOverlapEnabled(boolean on);
  public native boolean qelIsFrequencyDomainOverlapEnabled();
  public native void qelSetFrequencyDomainSkipFrames(int n);
  public native void qelSetFrequencyDomainTakeFrames(int n);
  public native int qelGetFrequencyDomainSkipFrames();
  public native int qelGetFrequencyDomainTakeFrames();
  public native void qelSetTimeDomainSkipFrames(int n);
  public native void qelSetTimeDomainTakeFrames(int n);
  public native int qelGetTimeDomainSkipFrames();
  public native int qelGetTimeDomainTakeFrames();
  public native String qelGetErrorString();
  /** Returns the result code; theReturnValue is left as it was. */
  public native int qelWriteRegister(int register, int value);
  public native int qelReadRegister(int register);
  /** Returns the result code; theReturnValue is left as it was. */
  public native int qelSetCalibrationEnabled(boolean on);
  public native void qelSetCalibrationCoefficients(double[] coefficients, int n);
  public native void qelGetCalibrationCoefficients(double[] coefficients, int n);
  public native void qelRestoreFactoryCoefficients();
  /** Obsolete: changes nothing. */
  public native void qelSetFactoryCalibration(double[] coefficients, int n);
  /** Obsolete: reads nothing. */
  public native void qelGetFactoryCalibration(double[] coefficients, int n);
  /** Does nothing. */
  public native void qelVHDLGetStatus(Object status, int n);
}
