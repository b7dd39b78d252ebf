// phonesim: the phone's side of the link, for tests, benchmarks and trying the program without a
// phone. With --dump it writes a phone-side stream to a file; otherwise it serves the phone over
// the transports the command line names.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>

#include "link/Protocol.h"
#include "tools/phonesim/DumpTool.h"
#include "tools/phonesim/PtyPhoneServer.h"
#include "tools/phonesim/ServeOptions.h"
#include "tools/phonesim/TcpPhoneServer.h"
#include "tools/phonesim/UdpPhoneResponder.h"

namespace {

// Used only for the log lines; any type not listed is printed as "other".
const char* PcMessageName(uint8_t type)
{
    switch (type) {
    case proto::MsgHello: return "hello";
    case proto::MsgCipherOut: return "cipher";
    case proto::MsgPasswordProof: return "password-proof";
    case proto::MsgPong: return "pong";
    case proto::MsgPingPongMode: return "ping-pong-mode";
    case proto::MsgGoodbye: return "goodbye";
    case proto::MsgRefresh: return "refresh";
    case proto::MsgKey: return "key";
    case proto::MsgChar: return "char";
    case proto::MsgPointer: return "pointer";
    case proto::MsgStreamSettings: return "stream-settings";
    case proto::MsgLinkParams: return "link-params";
    case proto::MsgDataRequest: return "data-request";
    default: return "other";
    }
}

// Exit codes: 2 for bad arguments (printed with usage), 1 when the file cannot be opened or the
// write fails, 0 on success. A path of "-" writes to standard output.
int Dump(const std::string& program, const std::vector<std::string>& args)
{
    std::string error;
    const auto options = phonesim::ParseDumpArgs(args, error);
    if (!options) {
        std::cerr << program << ": " << error << "\n" << phonesim::DumpUsage(program);
        return 2;
    }
    bool ok;
    if (options->path == "-") {
        ok = phonesim::WriteDumpStream(*options, std::cout);
    } else {
        // trunc replaces an existing file, and binary keeps the stream's bytes untranslated.
        std::ofstream file(options->path, std::ios::binary | std::ios::trunc);
        if (!file) {
            std::cerr << program << ": cannot open " << options->path << "\n";
            return 1;
        }
        ok = phonesim::WriteDumpStream(*options, file);
    }
    if (!ok) {
        std::cerr << program << ": writing the stream failed\n";
        return 1;
    }
    return 0;
}

// Exit codes: 2 for unusable arguments, 1 when a transport cannot be opened. Otherwise it returns
// whatever the event loop returns after quit.
int Serve(int argc, char** argv, const std::string& program, const std::vector<std::string>& args)
{
    std::string error;
    auto options = phonesim::ParseServeArgs(args, error);
    if (!options) {
        std::cerr << program << ": " << error << "\n"
                  << phonesim::ServeUsage(program) << phonesim::DumpUsage(program);
        return 2;
    }
    // The application object is created before any socket, timer or transport object below.
    QCoreApplication app(argc, argv);
    // The stream of each transport, logging with the transport's name when asked.
    auto streamFor = [&options](const char* transport) {
        phonesim::StreamOptions stream = options->stream;
        if (options->log) {
            stream.onMessage = [transport](const phonesim::PcMessage& m) {
                // Pongs are not logged.
                if (m.type == proto::MsgPong)
                    return;
                // "0x%02x" on a byte gives four characters plus the terminator, which fits in
                // eight.
                char type[8];
                std::snprintf(type, sizeof type, "0x%02x", unsigned(m.type));
                std::cout << "pc " << transport << " " << type << " " << PcMessageName(m.type) << std::endl;
            };
        }
        return stream;
    };
    // QHostAddress does not resolve host names; any text that is not a numeric address leaves it
    // null.
    const QHostAddress bind(QString::fromStdString(options->bind));
    if (bind.isNull()) {
        std::cerr << program << ": --bind takes a numeric address, not " << options->bind << "\n";
        return 2;
    }

    // Transports. Each one feeds PhoneSessions of its own.
    phonesim::TcpPhoneServer tcp(streamFor("tcp"));
    if (options->log) {
        QObject::connect(&tcp, &phonesim::TcpPhoneServer::connectionOpened, &app, [] { std::cout << "open tcp" << std::endl; });
        QObject::connect(&tcp, &phonesim::TcpPhoneServer::connectionClosed, &app, [] { std::cout << "closed tcp" << std::endl; });
    }
    // Without a TCP port nothing listens. With port 0 the system picks one, and Port() reports the
    // port actually bound.
    if (options->tcpPort) {
        if (!tcp.Listen(bind, *options->tcpPort)) {
            std::cerr << program << ": cannot listen on TCP: " << tcp.ErrorText().toStdString() << "\n";
            return 1;
        }
        // The real TCP port goes into the announce options before the UDP responder below copies
        // them, so announcements carry it.
        options->announce.tcpPort = tcp.Port();
        std::cout << "tcp " << tcp.Port() << std::endl;
    }

    phonesim::UdpPhoneResponder udp(options->announce);
    // Declared outside the if block, so the timer lives as long as the event loop runs.
    QTimer announcer;
    if (options->udpPort) {
        if (!udp.Bind(bind, *options->udpPort)) {
            std::cerr << program << ": cannot bind UDP: " << udp.ErrorText().toStdString() << "\n";
            return 1;
        }
        std::cout << "udp " << udp.Port() << std::endl;
        if (!options->announceTo.empty()) {
            const QHostAddress to(QString::fromStdString(options->announceTo));
            if (to.isNull()) {
                std::cerr << program << ": --announce takes a numeric address\n";
                return 2;
            }
            const quint16 port = options->announce.announcePort;
            // udp is captured by reference; it lives in Serve's frame until app.exec returns.
            auto announce = [&udp, to, port] { udp.Announce(to, port); };
            QObject::connect(&announcer, &QTimer::timeout, &app, announce);
            // The periodic timer starts and the first announcement is sent at once, so it does not
            // wait a full period.
            announcer.start(options->announceSeconds * 1000);
            announce();
        }
    }

    // The pseudo-terminal server is always constructed, but only opened when asked; until then its
    // Session() is what the reporter and leaving code query.
    phonesim::PtyPhoneServer pty(streamFor("pty"));
    if (options->log) {
        QObject::connect(&pty, &phonesim::PtyPhoneServer::sessionStarted, &app, [] { std::cout << "open pty" << std::endl; });
        QObject::connect(&pty, &phonesim::PtyPhoneServer::sessionEnded, &app, [] { std::cout << "closed pty" << std::endl; });
    }
    if (options->pty) {
        // The silence setting is applied before Open.
        pty.SetSilentFor(std::chrono::seconds(options->silentSeconds));
        if (!pty.Open()) {
            std::cerr << program << ": cannot open a pseudo-terminal: " << pty.ErrorText().toStdString() << "\n";
            return 1;
        }
        std::cout << "pty " << pty.PortPath() << std::endl;
    }

    // Frames sent on the connections open now, for a script to tell a stream that flows from one
    // that stalled.
    QTimer reporter;
    // Only sessions open at each tick are counted, the pseudo-terminal's included when it has one.
    if (options->reportSeconds > 0) {
        QObject::connect(&reporter, &QTimer::timeout, &app, [&tcp, &pty] {
            long frames = 0;
            int connections = 0;
            auto count = [&](const phonesim::PhoneSession* session) {
                if (session) {
                    frames += session->FramesSent();
                    ++connections;
                }
            };
            count(pty.Session());
            for (int i = 0; i < tcp.ConnectionCount(); ++i)
                count(tcp.Session(i));
            std::cout << "frames " << frames << " connections " << connections << std::endl;
        });
        reporter.start(options->reportSeconds * 1000);
    }

    // The phone goes: goodbye on every connection, and it quits once the pseudo-terminal's
    // goodbye is on its way (or after a second), before the PC could open a new session. Leaving
    // in the middle of a frame, it first lets what it is sending go out, so that its half frame
    // follows whole ones, and quits once the half frame is out too (a minute at most each).
    QTimer leaving;
    // left and giveUp live in Serve's frame and are shared by reference between the single-shot
    // and the 10 ms polling lambdas.
    bool left = false;
    std::chrono::steady_clock::time_point giveUp;
    // Trace: at T = leaveAfterSeconds, the plain mode leaves at once and quits when the
    // pseudo-terminal has nothing pending, or at T+1 s. The mid-frame mode waits for the backlog
    // to drain (at most until T+60 s), then leaves, resets giveUp, and quits once drained or 60 s
    // later.
    if (options->leaveAfterSeconds > 0) {
        const bool midFrame = options->leaveMidFrame;
        const auto wait = std::chrono::seconds(midFrame ? 60 : 1);
        auto leave = [&, midFrame, wait] {
            auto go = [midFrame](phonesim::PhoneSession* session) {
                if (midFrame)
                    session->LeaveMidFrame();
                else
                    session->Leave();
            };
            if (phonesim::PhoneSession* session = pty.Session())
                go(session);
            for (int i = 0; i < tcp.ConnectionCount(); ++i)
                if (phonesim::PhoneSession* session = tcp.Session(i))
                    go(session);
            left = true;
            giveUp = std::chrono::steady_clock::now() + wait;
        };
        QObject::connect(&leaving, &QTimer::timeout, &app, [&, leave] {
            // Only the pseudo-terminal's pending bytes, or the deadline, decide when each step may
            // proceed.
            const bool out = pty.Pending() == 0 || std::chrono::steady_clock::now() >= giveUp;
            if (!left) {
                if (out)
                    leave();
                return;
            }
            if (out) {
                std::cout << "left" << std::endl;
                QCoreApplication::quit();
            }
        });
        QTimer::singleShot(std::chrono::seconds(options->leaveAfterSeconds), &app, [&, leave, midFrame, wait] {
            // giveUp is set before leaving in mid-frame mode, where it bounds the wait for the
            // backlog to drain; leave itself sets it again for the final wait.
            giveUp = std::chrono::steady_clock::now() + wait;
            if (!midFrame)
                leave();
            leaving.start(10);
        });
    }
    return app.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    // argv[0] may be absent when argc is 0, hence the fallback name.
    const std::string program = argc > 0 ? argv[0] : "phonesim";
    const std::vector<std::string> args(argv + 1, argv + argc);
    // --help anywhere wins over every other argument, --dump included; with neither, everything
    // goes to Serve.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::cout << phonesim::ServeUsage(program) << phonesim::DumpUsage(program);
        return 0;
    }
    if (std::find(args.begin(), args.end(), "--dump") != args.end())
        return Dump(program, args);
    return Serve(argc, argv, program, args);
}
