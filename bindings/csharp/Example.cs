// A host program's whole round with the card: open the reader, read the card, write the
// recharge that the network's host prepared for it, read the card again, close the reader.
//
//   Example "0;0;0;1:9600,8,0,0"       (COM1 at 9600 baud, 8 bits, no parity, one stop bit)
//
// It asks for the recharge text after the first read; given none (just Enter, or no input
// at all) it stops there, closes the reader and exits 0. It exits 0 when every call
// succeeded; otherwise it prints the failing call's status with the name of its constant
// and exits 1.

using System;
using System.Text;
using Velmorandix;

static class Example
{
    // Centavos as reais, as the operator reads them: 1550 is "15,50".
    static string Reais(int centavos)
    {
        long magnitude = Math.Abs((long)centavos);
        return (centavos < 0 ? "-" : "") + (magnitude / 100) + "," + (magnitude % 100).ToString("00");
    }

    // Standard output is shared with the library, which writes its operator messages there
    // itself; Console.Out is flushed at every write, so the two stay in order. The library's
    // messages begin with a line break and end without one, so each of the program's own
    // reports begins with a line break too: it ends the message before.

    // A failed call: its status, named when the library names it, and the reader closed.
    static int Fail(string call, byte status, bool readerOpen)
    {
        string name = Api.StatusName(status) ?? "the reader's own status";
        Console.WriteLine();
        Console.WriteLine(call + " failed: status " + status + " (" + name + ")");
        if (readerOpen) Api.closeApplication();
        return 1;
    }

    static void PrintBalances(int value1, int value2)
    {
        Console.WriteLine("purse 1: R$ " + Reais(value1));
        Console.WriteLine("purse 2: R$ " + Reais(value2));
    }

    static int ReadCard(string heading, out uint serial)
    {
        var hexImage = new StringBuilder(Api.ImageBufferSize);
        int value1, value2;
        byte status = Api.readCardSPTrans(out serial, out value1, out value2, hexImage);
        if (status != Api.VMX_STATUS_OK) return Fail("readCardSPTrans", status, true);
        Console.WriteLine();
        Console.WriteLine("== " + heading);
        Console.WriteLine("serial:  " + serial + " (0x" + serial.ToString("X8") + ")");
        PrintBalances(value1, value2);
        Console.WriteLine("image:   " + hexImage.ToString());
        return 0;
    }

    static int Main(string[] args)
    {
        if (args.Length != 1) {
            Console.Error.WriteLine("usage: Example PARAMETERS    (e.g. \"0;0;0;1:9600,8,0,0\")");
            return 2;
        }
        Console.WriteLine("library: " + Api.Version());

        byte status = Api.initApplication(args[0]);
        if (status != Api.VMX_STATUS_OK) return Fail("initApplication", status, false);

        uint serial;
        if (ReadCard("reading the card", out serial) != 0) return 1;

        // A real host program sends the serial and the image to the network's host and gets
        // the recharge text in the host's answer; here it is typed or piped in on one line.
        // The text carries a purse's write key: it is passed on, never shown or logged.
        Console.WriteLine();
        Console.WriteLine("the host's recharge text for this card (one line, or just Enter to stop here):");
        string recharge = (Console.ReadLine() ?? "").Trim();
        if (recharge.Length == 0) {
            Console.WriteLine("no recharge text given: the card was read, nothing written");
            Api.closeApplication();
            return 0;
        }

        int value1, value2;
        status = Api.writeCardSPTrans(ref serial, recharge, 0, out value1, out value2);
        if (status != Api.VMX_STATUS_OK) return Fail("writeCardSPTrans", status, true);
        Console.WriteLine();
        Console.WriteLine("== recharged card " + serial);
        PrintBalances(value1, value2);

        if (ReadCard("reading the card again", out serial) != 0) return 1;
        Api.closeApplication();
        return 0;
    }
}
