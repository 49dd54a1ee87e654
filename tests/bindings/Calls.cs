// The calls the example program leaves out, through the binding: the version, the two hex
// conversions and hasCard, with initApplication and closeApplication around it. Each
// result is printed on a line of its own, for binding_test.py to compare.

using System;
using System.Text;
using Velmorandix;

static class Calls
{
    static int Main(string[] args)
    {
        Console.WriteLine("version: " + Api.Version());

        byte[] bytes = { 0x00, 0x1A, 0xFF, 0x80 };
        var text = new StringBuilder(2 * bytes.Length + 1);
        ushort written = Api.hexaToAsc(bytes, (ushort)bytes.Length, text);
        Console.WriteLine("hexaToAsc: " + written + " " + text);

        byte[] decoded = new byte[4];
        ushort count = Api.ascToHexa("7F01C3", decoded);
        Console.WriteLine("ascToHexa: " + count + " " + BitConverter.ToString(decoded, 0, count));

        byte status = Api.initApplication(args[0]);
        Console.WriteLine("initApplication: " + status);
        uint serial;
        status = Api.hasCard(out serial);
        Console.WriteLine("hasCard: " + status + " " + serial);
        Console.WriteLine("closeApplication: " + Api.closeApplication());
        return 0;
    }
}
