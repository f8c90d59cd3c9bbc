#pragma once
#include <deque>
#include <string>
#include <vector>

#include "net/SocketErrors.h"
#include "net/Transport.h"

namespace smtpclt::net {

// A transport over memory for connection tests: serves scripted input one
// chunk per receive call and records every byte sent, without any socket.
//
//   MemoryTransport io;
//   io.AddInput("220 ready\r\n");
//   TcpClient client;
//   client.SetTransport(&io);      // borrowed; or SetTransport(std::make_unique<...>())
//   client.OpenConnection();       // "connects" the handler
//   client.WriteLine("EHLO x");  client.FlushWriteBuffer();
//   io.Written == "EHLO x\r\n"
class MemoryTransport : public Transport {
public:
    // What each later receive call gives, in order.
    void AddInput(const std::string& chunk) { input_.push_back(chunk); }

    // When the script is used up: true, the peer closes (receive gives 0);
    // false, the peer stays silent (a wait times out at once).
    bool close_when_input_ends = true;
    // A send failure to simulate: the stack's error number (e.g. 10054) given
    // by every send once set; 0 for none.
    SocketErrorCode send_error = SocketErrorCode::kNone;
    // The most one send call takes (to exercise partial sends); 0 for no limit.
    int max_send_chunk = 0;

    std::string written;             // every byte sent, in order
    std::vector<std::string> sends;  // the bytes of each send call
    int receive_calls = 0;
    int wait_calls = 0;
    std::vector<int> wait_timeouts;  // the time-out of each wait

    void CloseHandler() override { open_ = false; }
    void ConnectHandler(const std::string& host, int port, const std::string& bound_ip, int bound_port,
                        int bound_port_low, int bound_port_high, int timeout) override;
    bool HandlerConnected() override { return open_; }
    bool WaitReadable(int timeout) override;
    int ReceiveRaw(void* buffer, int length) override;
    int SendRaw(const void* buffer, int length) override;

    std::string connected_host;
    int connected_port = 0;

private:
    bool open_ = false;
    std::deque<std::string> input_;
};

}  // namespace smtpclt::net
