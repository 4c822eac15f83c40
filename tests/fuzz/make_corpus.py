#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<name>/): replies, packets,
answers and files as the DVR, the name servers and the address book produce them, in the input
layout of each target (see fuzz_support.h). Run it again after changing a layout."""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")

# Requests a slot waits for, in the order of fuzz::lastCommandOf.
OPTIONS, DESCRIBE, SETUP, GET_PARAMETER, PLAY, NONE = range(6)
REPLY_LOGIN, REPLY_KEEPALIVE, REPLY_LIVETRANSFER = 17, 20, 24
MSG_STORLOGDATE, MSG_STORLOGINFO, REPLY_BACKUP, REPLY_CHANNELNAME = 34, 36, 40, 56


def rtsp(cseq, headers="", body=b""):
    head = "RTSP/1.0 200 OK\r\nCSeq: %d\r\n%s" % (cseq, headers)
    if body:
        head += "Content-Length: %d\r\n" % len(body)
    return (head + "\r\n").encode() + body


def block(code, length, fields=()):
    b = bytearray(length)
    b[0:4] = b"ZAQC"
    struct.pack_into("<I", b, 4, length)
    b[8] = code
    b[9] = 1
    for off, value in fields:
        b[off] = value & 0xFF
    return bytes(b)


def sdp(pt=96, audio=True):
    lines = ["v=0", "o=- 31 1 IN IP4 0.0.0.0", "s=DVR channel 0", "t=0 0",
             "m=video 0 RTP/AVP %d" % pt, "c=IN IP4 0.0.0.0",
             "a=rtpmap:%d %s/90000" % (pt, "H265" if pt == 98 else "H264"), "a=control:video"]
    if audio:
        lines += ["m=audio 0 RTP/AVP 0", "c=IN IP4 0.0.0.0", "a=rtpmap:0 PCMU/8000",
                  "a=control:audio"]
    return ("\r\n".join(lines) + "\r\n").encode()


def nal(header, size, seed=1):
    return bytes(header) + bytes(0x10 + (i * 7 + seed) % 0xE0 for i in range(size))


def fragments(unit, pieces, h265):
    hb = 2 if h265 else 1
    data = len(unit) - hb
    out = []
    for i in range(pieces):
        a, b = hb + data * i // pieces, hb + data * (i + 1) // pieces
        se = (0x80 if i == 0 else 0) | (0x40 if i + 1 == pieces else 0)
        if h265:
            head = bytes([(unit[0] & 0x81) | (49 << 1), unit[1], se | ((unit[0] >> 1) & 0x3F)])
        else:
            head = bytes([(unit[0] & 0xE0) | 28, se | (unit[0] & 0x1F)])
        out.append(head + unit[a:b])
    return out


def rtp(pt, seq, ts, marker, payload):
    return struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts, 0x5A51) + payload


def interleaved(channel, packet):
    return b"$" + bytes([channel]) + struct.pack(">H", len(packet)) + packet


def sender_report(ntp_seconds):
    return struct.pack(">BBHIII", 0x80, 200, 6, 0x5A51, ntp_seconds, 0) + bytes(12)


H264 = dict(sps=nal([0x67, 0x42, 0x00, 0x1E], 8), pps=nal([0x68, 0xCE], 4),
            idr=nal([0x65, 0x88], 3000, 3), p=nal([0x41, 0x9A], 400, 5))
H265 = dict(vps=nal([0x40, 0x01], 20), sps=nal([0x42, 0x01], 30), pps=nal([0x44, 0x01], 6),
            idr=nal([0x26, 0x01], 3000, 3), p=nal([0x02, 0x01], 400, 5))


def frames(h265, seq=1000, ts=90000, fragmented=False):
    """Packets of a key frame and a following frame."""
    pt = 98 if h265 else 96
    c = H265 if h265 else H264
    key = ([c["vps"]] if h265 else []) + [c["sps"], c["pps"]]
    key += fragments(c["idr"], 3, h265) if fragmented else [c["idr"]]
    out = []
    for i, payload in enumerate(key):
        out.append(rtp(pt, seq, ts, i + 1 == len(key), payload))
        seq += 1
    out.append(rtp(pt, seq, ts + 3000, True, c["p"]))
    return out


def records(chunks):
    return b"".join(struct.pack(">H", len(c)) + c for c in chunks)


def split(stream, size):
    return [stream[i:i + size] for i in range(0, len(stream), size)]


def write(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def loop_input(command, flags, reads):
    return bytes([command, flags]) + records(reads)


def options_reply():
    return rtsp(2, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER\r\nUser-Agent: ZAQC-008\r\n")


def media_stream(h265, fragmented, audio=True):
    out = b""
    for p in frames(h265, fragmented=fragmented):
        out += interleaved(0, p)
    out += interleaved(1, sender_report(2208988800 + 1700000000))
    if audio:
        out += interleaved(2, rtp(0, 7, 160, False, bytes([0x7F]) * 160))
        out += interleaved(3, sender_report(2208988800 + 1700000000))
    return out


def receive_loops():
    login = rtsp(9, "Session: 31\r\n", block(REPLY_LOGIN, 36, [(16, 0), (17, 3), (19, 4)]))
    refused = rtsp(9, "Session: 31\r\n", block(REPLY_LOGIN, 36, [(16, 0xFD)]))
    live = rtsp(10, "Session: 31\r\n", block(REPLY_LIVETRANSFER, 20))
    name = block(REPLY_CHANNELNAME, 66)
    name = name[:16] + b"Front door" + name[26:]
    keep = block(REPLY_KEEPALIVE, 112, [(24, 1), (36, 1), (37, 0x01), (38, 0xBB)])
    for target in ("recv_live", "recv_playback", "recv_backup"):
        write(target, "handshake", loop_input(OPTIONS, 0x13, [
            options_reply(), rtsp(3, body=sdp()), rtsp(4, "Session: 31;timeout=60\r\n"),
            rtsp(5, "Session: 31\r\n"), login, rtsp(6, "Session: 31\r\n")]))
        write(target, "login_refused", loop_input(GET_PARAMETER, 0x03, [refused]))
        write(target, "replies_split", loop_input(GET_PARAMETER, 0x03,
                                                  split(login + live + rtsp(11, body=name), 7)))
        write(target, "keepalive", loop_input(GET_PARAMETER, 0x03, [rtsp(12, body=keep)]))
        write(target, "h264_frames", loop_input(PLAY, 0x05, [media_stream(False, False)]))
        write(target, "h265_fragments", loop_input(PLAY, 0x05,
                                                   split(media_stream(True, True), 1000)))
        write(target, "garbage_then_reply", loop_input(GET_PARAMETER, 0x01, [
            b"\x00\x17junk$\x07", b"RTSP/1.0 200 OK\r\nCSeq: 1\r\n", b"\r\n" + media_stream(False, True)]))
        write(target, "long_header_then_reply", loop_input(GET_PARAMETER, 0x03, [
            b"RTSP/1.0 200 OK\r\n" + b"X-Pad: " + b"a" * 1400 + b"\r\n", login]))
        write(target, "content_length_extremes", loop_input(GET_PARAMETER, 0x03, [
            b"RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: 2147483648\r\n\r\n",
            b"RTSP/1.0 200 OK\r\nCSeq: 6\r\nContent-Length: -20\r\n\r\n" + block(REPLY_LOGIN, 36),
            login]))
    day_mask = block(MSG_STORLOGDATE, 24, [(20, 0xFF), (21, 0x01)])
    info = bytearray(block(MSG_STORLOGINFO, 28 + 1440))
    struct.pack_into("<ii", info, 20, 1699990000, 1700010000)
    write("recv_playback", "calendar", loop_input(GET_PARAMETER, 0x03, [
        rtsp(20, body=day_mask), rtsp(21, body=bytes(info))]))
    backup_on = rtsp(30, body=block(REPLY_BACKUP, 20))
    end = interleaved(1, struct.pack(">BBHIII", 0x80, 200, 6, 0x5A51, 0x73746174, 0) + bytes(12))
    for h265 in (False, True):
        write("recv_backup", "backup_%s" % ("h265" if h265 else "h264"), loop_input(
            GET_PARAMETER, 0x07, [backup_on, media_stream(h265, True), end]))
    write("recv_backup", "backup_no_data", loop_input(GET_PARAMETER, 0x07, [backup_on, end]))


def reply_reader():
    write("reply_reader", "options", bytes([OPTIONS]) + options_reply())
    write("reply_reader", "describe", bytes([DESCRIBE]) + rtsp(3, body=sdp(98)))
    write("reply_reader", "setup", bytes([SETUP]) + rtsp(4, "Session: 31;timeout=60\r\n"))
    write("reply_reader", "login", bytes([GET_PARAMETER]) +
          rtsp(5, "Session: 31\r\n", block(REPLY_LOGIN, 36, [(16, 0), (17, 3), (19, 16)])))
    write("reply_reader", "login_refused", bytes([GET_PARAMETER]) +
          rtsp(5, body=block(REPLY_LOGIN, 36, [(16, 0xFE)])))
    write("reply_reader", "play", bytes([PLAY]) + rtsp(6, "Session: 31\r\n"))
    write("reply_reader", "header_over_buffer", bytes([OPTIONS]) + b"RTSP/1.0 200 OK\r\n" +
          b"X-Pad: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n" * 1050)
    write("reply_reader", "content_length_huge", bytes([GET_PARAMETER]) +
          b"RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: 2147483648\r\n\r\nZAQC")
    write("reply_reader", "content_length_negative", bytes([GET_PARAMETER]) +
          b"RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: -1\r\n\r\n" + block(REPLY_LOGIN, 36))
    write("reply_reader", "interleaved_first", bytes([PLAY]) + interleaved(1, sender_report(1)))


def rtp_assembler():
    for h265 in (False, True):
        codec = "h265" if h265 else "h264"
        for fragmented in (False, True):
            pk = frames(h265, fragmented=fragmented)
            name = "%s_%s" % (codec, "fragments" if fragmented else "whole")
            write("rtp_assembler", name, bytes([1 if h265 else 0]) + records(pk[:-1]))
        pk = frames(h265)
        write("rtp_assembler", codec + "_slice", bytes([(1 if h265 else 0) | 2]) + records(pk[-1:]))


def dns_name(name):
    return b"".join(bytes([len(l)]) + l.encode() for l in name.split(".")) + b"\x00"


def dns():
    question = dns_name("dvr.example.net") + struct.pack(">HH", 1, 1)
    query_len = 12 + len(question)

    def answer(records_, additional=b"", ancount=None, arcount=0):
        count = len(records_) if ancount is None else ancount
        head = struct.pack(">HHHHHH", 0xFFFF, 0x8180, 1, count, 0, arcount)
        return bytes([query_len]) + head + question + b"".join(records_) + additional

    a = lambda ip: b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes(ip)
    cname_target = dns_name("cam.example.org")
    cname = b"\xc0\x0c" + struct.pack(">HHIH", 5, 1, 60, len(cname_target)) + cname_target
    write("dns_answer", "one_a", answer([a([203, 0, 113, 7])]))
    write("dns_answer", "cname_then_a", answer([cname, a([198, 51, 100, 2])]))
    write("dns_answer", "two_a", answer([a([192, 0, 2, 1]), a([192, 0, 2, 2])]))
    write("dns_answer", "additional_only", answer([], a([192, 0, 2, 9]), ancount=0, arcount=1))
    write("dns_answer", "pointer_loop", answer([b"\xc0\x29" + struct.pack(">HHIH", 1, 1, 60, 4) +
                                                bytes(4)]))


def ddns():
    head = ("HTTP/1.1 302 Found\r\nServer: Apache\r\nLocation: http://203.0.113.7:5445/\r\n"
            "Content-Type: text/html\r\n\r\n")
    write("ddns_reply", "host_port", (head + '<a HREF="http://203.0.113.7:5445/">DVR</a>').encode())
    write("ddns_reply", "host_name", (head + '<a HREF="http://dvr.example.net/live">DVR</a>').encode())
    write("ddns_reply", "unknown", (head + "DVR_Error=1").encode())
    write("ddns_reply", "no_link", head.encode())


def sdp_controls():
    write("sdp_controls", "video_audio", sdp())
    write("sdp_controls", "video_h265", sdp(98, audio=False))
    write("sdp_controls", "five_controls",
          b"".join(b"a=control:track%d\r\n" % i for i in range(5)))
    write("sdp_controls", "long_control", b"a=control:" + b"x" * 2000 + b"\r\n")


def site_book():
    key = bytes([0xC7, 0x15, 0x4C, 0x1B])
    scramble = lambda b: bytes(c ^ key[i % 4] for i, c in enumerate(b))
    columns = [["Shop", "Warehouse"], ["203.0.113.7", "dvr.example.net"], ["5445", "5446"],
               ["admin", "viewer"], ["1234", "pässwort"]]
    text = "\r\n".join("\t".join(col + [""] * (100 - len(col))) for col in columns)
    write("site_book", "two_sites", scramble(text.encode()))
    write("site_book", "empty_book", scramble("\r\n".join(["\t" * 99] * 5).encode()))
    write("site_book", "short_lines", scramble("Shop\r\n10.0.0.1".encode()))


if __name__ == "__main__":
    shutil.rmtree(OUT, ignore_errors=True)
    receive_loops()
    reply_reader()
    rtp_assembler()
    dns()
    ddns()
    sdp_controls()
    site_book()
