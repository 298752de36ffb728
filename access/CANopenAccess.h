// Device access facade.
//
// The one object through which the windows reach a CAN network.  When it is
// initialised it selects one of two back ends — a local SocketCAN interface
// driven by the CANopen master library (cop_, sdo_, nmt_ functions) or a
// remote CANopen gateway spoken to in ASCII command lines over TCP (top_
// functions) — and from then on forwards every request to that back end.  It
// turns the back ends' integer results into a bool plus a stored last error
// and last SDO abort code, and maps both kinds of code to English texts.
//
// Both back ends keep their state in module-level variables, so one facade
// is open at a time.  Every call that reaches a back end holds one process-
// wide lock, so calls from several threads run one after another; a thread
// that needs several calls in a row without others in between (a scan that
// sends raw frames and collects the answers) holds busMutex() itself.  A
// second thread uses its own object made with the shared constructor, so
// that the stored codes it reads are those of its own calls.  No operation
// throws.
#ifndef TESSARO_CANOPENACCESS_H
#define TESSARO_CANOPENACCESS_H

#include "access/CANopenTypes.h"
#include "common/tessaro_defs.h"

#include <functional>
#include <mutex>
#include <string>

class CCANopenAccess
{
public:
    // Back-end selector.
    enum { libUndefined = -1, libSocketCAN = 0, libCANopenOverTcpIp = 700 };

    CCANopenAccess();
    // A second object on the back end owner selected, with codes of its
    // own; it never closes the back end (its terminate() only lets go).
    // The owner must outlive its use.
    enum SharedTag { shared };
    CCANopenAccess(const CCANopenAccess& owner, SharedTag);
    // Closes the selected back end; the codes are left as they are.
    ~CCANopenAccess();
    CCANopenAccess(const CCANopenAccess&) = delete;
    CCANopenAccess& operator=(const CCANopenAccess&) = delete;

    // Selects and opens a back end.  libSocketCAN: param is a _can_param and
    // board must be -1; libCANopenOverTcpIp: param is a _top_param.  Fails
    // with RC_ALREADY_INITIALIZED while a back end is selected.
    bool initialize(short library, long board, void* param, BYTE baudrate);
    // Closes the back end; on success the facade is undefined again.
    bool terminate();
    // Restarts the interface with a new bit-rate index.
    bool reset(BYTE baudrate);
    // Sets the SDO response time-out (ms); *oldValue (optional) receives the
    // previous one (the gateway reports 0).
    bool setSDOTimeout(WORD newValue, WORD* oldValue = nullptr);

    // SDO transfers.  On failure isSDOAborted() tells whether the server
    // aborted (getLastAbort()) or another error occurred (getLastError()).
    bool write(BYTE nodeId, WORD index, BYTE subindex, short length, BYTE* data);
    bool writeUnsigned8(BYTE nodeId, WORD index, BYTE subindex, SDO_t_UNSIGNED8 value);
    bool writeUnsigned16(BYTE nodeId, WORD index, BYTE subindex, SDO_t_UNSIGNED16 value);
    bool writeUnsigned32(BYTE nodeId, WORD index, BYTE subindex, SDO_t_UNSIGNED32 value);
    bool writeInteger8(BYTE nodeId, WORD index, BYTE subindex, SDO_t_INTEGER8 value);
    bool writeInteger16(BYTE nodeId, WORD index, BYTE subindex, SDO_t_INTEGER16 value);
    bool writeInteger32(BYTE nodeId, WORD index, BYTE subindex, SDO_t_INTEGER32 value);
    // Reads into data (room for size bytes); *length receives the count.
    bool read(BYTE nodeId, WORD index, BYTE subindex, short* length, BYTE* data, short size);
    bool readUnsigned8(BYTE nodeId, WORD index, BYTE subindex, SDO_t_UNSIGNED8* value);
    bool readUnsigned16(BYTE nodeId, WORD index, BYTE subindex, SDO_t_UNSIGNED16* value);
    bool readUnsigned32(BYTE nodeId, WORD index, BYTE subindex, SDO_t_UNSIGNED32* value);
    bool readInteger8(BYTE nodeId, WORD index, BYTE subindex, SDO_t_INTEGER8* value);
    bool readInteger16(BYTE nodeId, WORD index, BYTE subindex, SDO_t_INTEGER16* value);
    bool readInteger32(BYTE nodeId, WORD index, BYTE subindex, SDO_t_INTEGER32* value);

    // Streaming SDO transfers of values of any size (up to 4 GiB - 1 over a
    // CAN interface), beside the calls above, which keep their own limits.
    // The value goes to sink (read) or comes from source (write) chunk by
    // chunk, so it never has to fit in memory at once.  sink takes the next
    // bytes in order and returns false to stop; source stores 1 to max bytes
    // at buffer and returns how many (0 before the size is reached: the
    // source ran dry, RC_INVALID_LENGTH; negative: that result code).
    // progress (may be empty) learns the bytes done and the total (0 while
    // a read's size is unknown) after each block of segments and returns
    // false to stop.  A stop aborts the transfer on the bus (the server gets
    // abort 0x08000000) and fails with RC_CANCELLED.
    //
    // Over a CAN interface a write of more than blockThreshold bytes and
    // every read go by SDO block transfer (a read offers the server to
    // answer a short value expedited or segmented instead); a write up to
    // blockThreshold bytes goes expedited or segmented as write() does.  A
    // node that refuses block transfer gets the segmented form at once and
    // is remembered (blockTransferUsable() false), as does every node while
    // setBlockTransfer(false).  Over a gateway a read takes up to 32,767
    // bytes (the rest is cut off, as read() does), and a write must fit one
    // command line (about 740 bytes): a longer one is refused with
    // RC_INVALID_LENGTH, its reason naming the limit, before anything is
    // read from source or sent.  The lock is held for the whole transfer,
    // callbacks included.  *size (may be null) receives the bytes read.
    using TransferSink = std::function<bool(const BYTE* data, DWORD length)>;
    using TransferSource = std::function<long(BYTE* buffer, DWORD max)>;
    using TransferProgress = std::function<bool(DWORD done, DWORD total)>;
    static constexpr DWORD blockThreshold = 64;
    bool readLarge(BYTE nodeId, WORD index, BYTE subindex, const TransferSink& sink,
                   const TransferProgress& progress = TransferProgress(), DWORD* size = nullptr);
    bool writeLarge(BYTE nodeId, WORD index, BYTE subindex, DWORD size, const TransferSource& source,
                    const TransferProgress& progress = TransferProgress());
    // SDO block transfer of readLarge and writeLarge on (the default) or off
    // for the whole process; returns the previous setting.  A gateway
    // chooses its own transfers: there the setting has no effect.
    bool setBlockTransfer(bool on);
    // True when readLarge and writeLarge would try block transfer with this
    // node: a CAN interface, block transfer on, and the node not found to
    // refuse it.
    bool blockTransferUsable(BYTE nodeId);
    // The longest value writeLarge takes for this entry: a gateway's command
    // line limit, else 0xFFFFFFFF.
    DWORD largestWrite(BYTE nodeId, WORD index, BYTE subindex);

    // NMT commands (node-id 0 addresses every node).
    bool startRemoteNode(BYTE nodeId);
    bool stopRemoteNode(BYTE nodeId);
    bool enterPreOperationalState(BYTE nodeId);
    bool resetNode(BYTE nodeId);
    bool resetCommunication(BYTE nodeId);

    // Single CAN frames and the receive queue (11-bit identifiers).
    bool transmitMessage(WORD COBId, short length, BYTE* data);
    bool requestMessage(WORD COBId, short* length, BYTE* data);
    bool readQueue(WORD* COBId, short* length, BYTE* data);
    // The oldest frame of the queue with its kind: 29-bit identifiers too
    // (readQueue passes over them, having no room for them) and remote
    // requests marked.  A gateway's frames are 11-bit data frames.
    bool readQueueFrame(DWORD* id, bool* extended, bool* rtr, short* length, BYTE* data);
    bool clearQueue();
    // Sleeps until a frame arrives or timeoutMs (0 to 65535) have passed,
    // without using the processor meanwhile: true when a frame may be
    // waiting in the queue, false at the deadline (last error RC_OK).  A
    // gateway offers no such wait: false at once with RC_NOT_SUPPORTED.
    // Holds the bus lock while it waits.
    bool waitForFrame(int timeoutMs);

    // Identification texts, copied into version (room for size bytes, always
    // zero-terminated inside it).
    bool getFirmwareVersion(char* version, short size);
    bool getHardwareVersion(char* version, short size);
    // The facade's own copyright notice; works in every state and leaves the
    // stored codes alone.
    bool getCopyright(char* copyright, short size);
    // Version-control identification of the selected back end's library
    // module; null (and RC_NOT_INITIALIZED) while none is selected.
    const char* getAPIVersion();

    bool isSDOAborted() const;
    int getLastError() const;
    long getLastAbort() const;
    // Texts of a result code and of an SDO abort code; 0 means the stored
    // last error or last abort.  Unknown codes give the end marker's text.
    const char* getErrorText(int lastError = 0) const;
    const char* getAbortText(long lastAbort = 0) const;

    // The meaning of a result code: the result table's text, also for the
    // back ends' own codes (interface not opened, no connection, the
    // gateway's error numbers); "Resistance is futile, prepare to
    // assimilate!" only for a code that means nothing.
    static const char* resultText(int code);
    // The meaning of an SDO abort code (CiA 301); "Unknown SDO abort code."
    // for a code the standard does not define.
    static const char* abortText(long code);
    // The interface's own reason for the last failure, in words ("no CAN
    // interface or virtual bus named can7", "connection to 127.0.0.1:60999
    // refused", "the gateway did not answer within 5 s"); empty when it gave
    // none, after a success and after an SDO abort.
    const std::string& getErrorReason() const { return m_errorReason; }
    // The last failure as one line for a person: an abort as its code in 8
    // hexadecimal digits and its text, else the interface's reason, else the
    // result code's text.
    std::string getErrorMessage() const;

    // Gateway only: how long a command waits for the gateway's answer, in
    // milliseconds; 0 or less restores the default (the gateway's SDO
    // time-out plus a margin, 5 s).  Returns the previous setting (0: the
    // default).  A gateway that does not answer in time gives RC_TIMEOUT.
    long setAnswerTimeout(long milliseconds);
    long getAnswerTimeout() const;
    // Asks the interface whether it answers: over a gateway one harmless
    // command line ("info version"; any answer, an error report included,
    // will do), so that a silent gateway or one that refuses this client is
    // found at once; a CAN interface always succeeds.
    bool probe();

    static const char* version();

    // Ends a gateway command's wait for its answer at once (the call then
    // fails with RC_TIMEOUT; the next one connects again).  Safe from any
    // thread while another one waits in a call; takes no lock.  Over
    // SocketCAN it does nothing: a transfer there ends by its own SDO
    // time-out.
    void interruptWait();

    // The lock every back-end call holds (recursive).
    static std::recursive_mutex& busMutex();

private:
    bool dispatchFailed();
    bool store(long result);
    bool storeTransfer(long result);
    void noteReason();

    int m_library;
    int m_lastError;
    long m_lastAbort;
    bool m_shared = false;
    std::string m_errorReason;
};

#endif  // TESSARO_CANOPENACCESS_H
