{ The calls the example program leaves out, through the unit, from a program in Free
  Pascal's default mode (where Integer is 16 bits): the version, the two hex conversions
  and hasCard, with initApplication and closeApplication around it. Each result is printed
  on a line of its own, for binding_test.py to compare. }
program Calls;

uses
  Velmorandix;

const
  Bytes: array[0..3] of Byte = ($00, $1A, $FF, $80);

var
  Text: array[0..8] of AnsiChar;
  Decoded: array[0..3] of Byte;
  Params: AnsiString;
  Serial: LongWord;
  Written, Count: Word;
  I: LongInt;
begin
  WriteLn('version: ', VersionText);

  Written := hexaToAsc(@Bytes[0], 4, @Text[0]);
  WriteLn('hexaToAsc: ', Written, ' ', PAnsiChar(@Text[0]));

  Count := ascToHexa('7F01C3', @Decoded[0]);
  Write('ascToHexa: ', Count, ' ');
  for I := 0 to Count - 1 do
  begin
    if I > 0 then Write('-');
    Write(HexStr(Decoded[I], 2));
  end;
  WriteLn;

  Params := ParamStr(1);
  WriteLn('initApplication: ', initApplication(PAnsiChar(Params)));
  Serial := 0;
  WriteLn('hasCard: ', hasCard(Serial), ' ', Serial);
  WriteLn('closeApplication: ', closeApplication);
end.
